# Hostile callers: non-finite, huge and degenerate input to the estimators,
# transforms and decoders.
qx_add_gtest(test_target_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile.cpp)
# Hostile callers, second part: layouts that do not fit 64 bits, scratch
# buffers off the alignment of the arrays carved from them, non-finite edge
# magnitudes and quantiles.
qx_add_gtest(test_target_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile2.cpp)
# Hostile callers, third part: labellings and codes checked against the
# render's truth.
qx_add_gtest(test_target_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile3.cpp)
# Hostile callers, fourth part: circle-grid orderings checked against the
# truth labels of constructed centre sets.
qx_add_gtest(test_target_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile4.cpp)
# Hostile callers, fifth part: circle-grid orderings of strongly tilted
# boards checked against the truth labels of their projected centres.
qx_add_gtest(test_target_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile5.cpp)
# Hostile callers, sixth part: checkerboard grid orderings of candidate sets
# written directly, checked against the render's truth.
qx_add_gtest(test_target_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile6.cpp)
# Hostile callers, seventh part: exported helpers that only ran nested
# before, checked against independent truth.
qx_add_gtest(test_target_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile7.cpp)
# Hostile callers, eighth part: the regression fit of exact pairs from small,
# ill-conditioned point sets checked against the drawn transform.
qx_add_gtest(test_target_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile8.cpp)
# Hostile callers, ninth part: sub-pixel edges and circle-board locators on
# small, odd and page-bounded images, checked against the image and render.
qx_add_gtest(test_target_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile9.cpp)
# Hostile callers, tenth part: the edge extractor's hysteresis on long weak
# contours, its work counted and its labels checked against repeated scans;
# the board locator from 1 to 8 threads and from several callers at once.
qx_add_gtest(test_target_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile10.cpp LABELS concurrency)
# Hostile callers, eleventh part: sub-pixel edges (alone and inside the
# circle-grid route) where the parabola's curvature rounds to zero.
qx_add_gtest(test_target_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile11.cpp)
# Hostile callers, twelfth part: the calibration least squares of every model
# kind and the RANSAC estimators on exact pairs in units far from 1; the
# single-precision least squares of small sets far from the origin.
qx_add_gtest(test_target_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile12.cpp)
# Hostile callers, thirteenth part: the regression fit of exact pairs in units
# far from 1 (also through the camera initialisation), degenerate sets at
# every unit, pixel-scale fits pinned.
qx_add_gtest(test_target_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile13.cpp)
# Hostile callers, fourteenth part: least-squares and regression fits of pair
# sets too few to determine the model; scratch contents and thread counts
# that must not change a result.
qx_add_gtest(test_target_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile14.cpp LABELS concurrency)
# Hostile callers, fifteenth part: the board location under the symmetries
# of the pixel grid and under whole-pixel shifts inside a larger buffer.
qx_add_gtest(test_target_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile15.cpp)
# Hostile callers, seventeenth part: the integer point mapping against exact
# rounding; circle grids against an independent detector; marked boards
# turned through a full circle; the framed board under a grey-level offset;
# coded marks at every turn; Reed-Solomon correction of many code shapes.
qx_add_gtest(test_target_hostile17 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile17.cpp OPENCV)
# Hostile callers, eighteenth part: values rounded to the nearest integer
# (fractional polygon vertices, the checkerboard grid window) checked against
# exact rounding where adding 0.5 in single precision rounds by itself.
qx_add_gtest(test_target_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile18.cpp)
# Hostile callers, nineteenth part: the same computation in its different
# forms and precisions, and the documented statuses, checked against each
# other and against exact cases.
qx_add_gtest(test_target_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile19.cpp)
# Hostile callers, twentieth part: board sizes given either way round, checked
# against the render's truth and against the other order.
qx_add_gtest(test_target_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile20.cpp)
# Hostile callers, twenty-first part: fixed capacities driven to their limit
# and one past it, deep walks and far-from-origin inputs.
qx_add_gtest(test_target_hostile21 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile21.cpp)
qx_add_gtest(test_target_hostile22 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile22.cpp)
