# Region analysis: labelling, holes, measures, contours, hulls, enclosing shapes.
qx_add_gtest(test_region SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region.cpp)
# Plain, SSE and pooled labelling agree; runs on the pool (ThreadSanitizer in CI).
qx_add_gtest(test_region_mt SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region_mt.cpp LABELS concurrency)
# OpenCV as the peer where its definitions agree with ours.
qx_add_gtest(test_region_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region_cv.cpp OPENCV)
qx_add_gtest(test_hull SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hull.cpp)
qx_add_gtest(test_enclose SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_enclose.cpp)
qx_add_gtest(test_contour SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_contour.cpp)
# Careless and hostile calls: extreme coordinates and sizes, far origins.
qx_add_gtest(test_base_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile.cpp)
# Region scratch blocks placed off the boundary of their records; pool calls
# from a task of the pool and Destroy beside loops on other threads
# (ThreadSanitizer in CI).
qx_add_gtest(test_base_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile2.cpp
  LABELS concurrency)
# Conversions in every lane of the vectorised loops; point and polygon boxes
# of collinear-heavy grid sets at three scales against brute force.
qx_add_gtest(test_base_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile3.cpp)
# Statistics, matrices and pixel kernels on values and layouts at the ends
# of their ranges.
qx_add_gtest(test_base_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile4.cpp)
# Pixel kernels on rows that each end at an unreadable page, against brute
# force; selection among many equal keys; inversion across the exponent range.
qx_add_gtest(test_base_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile5.cpp)
# Domain key sorts on 2^18 equal or ordered keys, against the literal
# quicksort's order of equal keys; holes of images with many pockets along the
# border, against removal one domain at a time.
qx_add_gtest(test_base_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile6.cpp)
# Exported geometry and matrix helpers at coordinates and scales far from
# unit, against exact or wider-precision answers.
qx_add_gtest(test_base_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile7.cpp)
# Boxes of float polygons near the top of the range, against exact answers.
qx_add_gtest(test_base_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile8.cpp)
# Inversion of finite matrices whose elimination leaves the range, against
# exact inverses.
qx_add_gtest(test_base_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile9.cpp)
# Size functions at negative, zero and extreme dimensions; kernels on buffers
# of exactly the reported size before an unreadable page.
qx_add_gtest(test_base_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_sizes.cpp)
# Region kernels on regions filling the image, one row, one column or one
# pixel, and the pooled labelling from several callers on one pool
# (ThreadSanitizer in CI).
qx_add_gtest(test_base_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile10.cpp LABELS concurrency)
# Region, hull, enclosing-shape, matrix and sort kernels against brute force:
# regions inside larger images with foreign pixels and canaries around them,
# exact-size blocks, and the pooled labelling (ThreadSanitizer in CI).
qx_add_gtest(test_base_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile11.cpp LABELS concurrency)
# Bidiagonalisation and float point hulls of matrices and point sets scaled far
# below unit, against long-double reconstructions and a brute-force hull.
qx_add_gtest(test_base_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile12.cpp)
# Householder reflectors and the bidiagonalisation near the top of the range,
# against long-double references.
qx_add_gtest(test_base_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile13.cpp)
# Labelling, histograms and means over more domains and pixels than 16-bit and
# float counters hold, against 64-bit brute force.
qx_add_gtest(test_base_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile14.cpp)
# Results independent of what the caller's scratch, model and output blocks
# held before, of the thread count, and of values at the ends of their ranges.
qx_add_gtest(test_base_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile15.cpp LABELS concurrency)
# The float point hull of dense curves and of sets with nearly collinear
# points inside them, against a long-double check of the polygon.
qx_add_gtest(test_base_hostile16 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile16.cpp)
# Point boxes of integer sets far from the origin and at the ends of the
# 32-bit range hold every point, against long-double containment.
qx_add_gtest(test_base_hostile17 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile17.cpp)
# Enclosing circle and point box against brute force and OpenCV, sorts and
# selections against the standard library; one block of pool memory reused by
# pools of 1 to 8 workers (ThreadSanitizer in CI).
qx_add_gtest(test_base_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile18.cpp OPENCV LABELS concurrency)
# Forms that compute the same thing agree, and header promises at their words.
qx_add_gtest(test_base_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile19.cpp)
# Domain table sorts of long tables with few distinct keys against the literal
# quicksort, and a million domains whose areas rise once.
qx_add_gtest(test_base_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_hostile20.cpp)
