# Hostile callers of the stereo engine's kernels, map builders, depth
# conversion and size functions: odd widths, rows before a guard page, strides
# with guard bytes after each row, non-finite parameters and misused handles.
qx_add_gtest(test_stereo_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile.cpp)
if(TARGET test_stereo_hostile)
  target_include_directories(test_stereo_hostile PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
qx_add_gtest(test_stereo_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile2.cpp)
if(TARGET test_stereo_hostile2)
  target_include_directories(test_stereo_hostile2 PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
qx_add_gtest(test_stereo_hostile_sweep SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile_sweep.cpp)
qx_add_gtest(test_stereo_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile3.cpp)
if(TARGET test_stereo_hostile3)
  target_include_directories(test_stereo_hostile3 PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
# Separate engines on separate threads at once; the ThreadSanitizer run checks
# that they share no state.
qx_add_gtest(test_stereo_engines_mt SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_engines_mt.cpp LABELS concurrency)
# The engine's eigen-decomposition, principal-component plane fit and singular
# value decomposition on matrices far below or above unit scale.
qx_add_gtest(test_stereo_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile4.cpp)
# The depth pipeline called directly at and beyond the ends of its
# configuration in blocks that end at an unreadable page, the pipeline at
# every SIMD level, and the depth scores against a brute force.
qx_add_gtest(test_stereo_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile5.cpp)
# Plane fits of points far from the origin against the planes they lie on.
qx_add_gtest(test_stereo_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile6.cpp)
# The depth pipeline end to end on rendered pairs of known disparity.
qx_add_gtest(test_stereo_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile7.cpp)
# Functions a caller reaches directly with its own input: parameter access,
# memory layouts, depth scores, post-filters, fusions, configuration readers
# and the 3-D geometry helpers.
qx_add_gtest(test_stereo_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile8.cpp)
if(TARGET test_stereo_hostile8)
  target_include_directories(test_stereo_hostile8 PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
# Vector arithmetic of the 3-D geometry helpers and the three-point plane where
# the products they form leave the floating-point range.
qx_add_gtest(test_stereo_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile9.cpp)
# The meeting line of two planes whose coefficients lie far below unit scale.
qx_add_gtest(test_stereo_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile10.cpp)
# The multi-frame depth fusion across frames of different sizes.
qx_add_gtest(test_stereo_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile11.cpp)
# Lines through the corners and edges of boxes far from the origin.
qx_add_gtest(test_stereo_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile12.cpp)
# Plane fits and their quality, the matrix kit's determinant, solve and
# inverse, and vector normalisation, for values far below unit order and for
# determinants whose products leave the range on the way.
qx_add_gtest(test_stereo_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile13.cpp)
# The matrix kit's solve and inverse where the elimination leaves the range
# on the way: right sides far above unit order, matrices near the top of it.
qx_add_gtest(test_stereo_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile14.cpp)
# Scratch blocks filled with arbitrary bytes or left from another call, thread
# counts and in-place calls against the plain results.
qx_add_gtest(test_stereo_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile15.cpp)
if(TARGET test_stereo_hostile15)
  target_include_directories(test_stereo_hostile15 PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
# Flips, mirrors, transposes and intensity offsets of the matchers' and
# post-filters' input against the same transformation of their output.
qx_add_gtest(test_stereo_hostile16 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile16.cpp)
# Engine sequences against fresh engines, the multi-frame fusion against a
# model of its history, block matching and histogram fusion on ties against
# their definitions, and the rectification map against point undistortion.
qx_add_gtest(test_stereo_hostile17 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile17.cpp)
# The float and double forms of the depth conversions, math kernels and
# geometry helpers against each other and against long-double references,
# documented statuses and limits, and non-finite inputs to the fits.
qx_add_gtest(test_stereo_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile18.cpp)
if(TARGET test_stereo_hostile18)
  target_include_directories(test_stereo_hostile18 PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
# Geometry helpers and fits moved far from the origin, and the engine's
# filters at their capacities.
qx_add_gtest(test_stereo_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile19.cpp)
# Plane fit quality, the three-point plane and segment distances of shapes
# whose squares and products fall below the normal floating-point range.
qx_add_gtest(test_stereo_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_hostile20.cpp)
