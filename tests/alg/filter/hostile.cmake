# Every filter called with hostile arguments: sizes past 64 bits, degenerate
# shapes, non-finite parameters and coordinates, at every SIMD level.
qx_add_gtest(test_filter_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile.cpp)
# Scratch blocks placed off the boundary of their elements.
qx_add_gtest(test_filter_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile2.cpp)
# Samplers and resampling on values at the very top of the floating range.
qx_add_gtest(test_filter_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile3.cpp)
# Filters against brute force on regions inside larger images, masks past the
# region, windows past the counters, values at the range ends, in place and
# with negative steps.
qx_add_gtest(test_filter_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile4.cpp)
# Filters of every element type against brute force on rows that each end at
# an unreadable page, non-finite inputs, sizes of one pixel in one direction.
qx_add_gtest(test_filter_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile5.cpp)
# Exported helpers called directly: weight rows beyond the float range, and
# the floating samplers, remaps and means beside infinite and NaN pixels.
qx_add_gtest(test_filter_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile6.cpp)
# Kernels at hostile scales whose true results are finite: point
# undistortion far from the principal point.
qx_add_gtest(test_filter_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile7.cpp)
# Floating filters on images holding NaN and infinite pixels: the plain form's
# bits at every SIMD level and in place, nothing written outside the region.
qx_add_gtest(test_filter_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile8.cpp)
# Every filter family on regions inside larger images and bottom-up rows at
# every SIMD level, against brute force or the plain form; floating filters
# scaled by powers of two.
qx_add_gtest(test_filter_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile9.cpp)
# Fast Gaussian interior outputs against the exact integer quotient for box
# widths whose reciprocal is inexact in single precision.
qx_add_gtest(test_filter_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile10.cpp)
# Integer counts and sums over windows and images larger than their narrow
# counters, at every SIMD level, against 64-bit brute force.
qx_add_gtest(test_filter_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile11.cpp)
# Results independent of what the caller's scratch and destination held
# before the call.
qx_add_gtest(test_filter_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile12.cpp)
# Filters with symmetric definitions against their own results on mirrored
# and transposed regions, at every SIMD level.
qx_add_gtest(test_filter_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile13.cpp)
# Resize, window filters, medians, erosion, Sobel, Otsu and remap against
# OpenCV, brute force and the point kernels: small sizes, every SIMD level,
# hostile coordinates, canaries.
qx_add_gtest(test_filter_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile14.cpp OPENCV)
# Forms of one filter across element types, in place and SIMD levels agree.
qx_add_gtest(test_filter_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filter_hostile15.cpp)
