# Second-version camera estimation on the graph optimiser: closed-form start,
# optimisation, estimators and their check order.
qx_add_gtest(test_calib_mono SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_mono.cpp)
qx_add_gtest(test_calib_mono_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_mono_graph.cpp)
qx_add_gtest(test_calib_mono_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_mono_cv.cpp OPENCV)
# Hostile callers: the graph single-view pose with a camera at the edge of
# the float range, the stereo corner reduction with negative point counts,
# the refinement on values that are not finite and beyond its work.
qx_add_gtest(test_calib_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile.cpp)
# Hostile callers, second round: the size function of the distance-corrected
# optimisation with view counts at the int range's end, the first-version
# estimator on views that do not fix the focal length, the graph refinement
# ending in a collapsed camera, board poses whose origin lies behind the
# camera plane.
qx_add_gtest(test_calib_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile2.cpp)
# Hostile callers, third round: the graph optimisation stages on boards of
# large units.
qx_add_gtest(test_calib_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile3.cpp)
# Hostile callers, fourth round: the first-version refinement on boards of
# large length units, started a few per cent off.
qx_add_gtest(test_calib_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile4.cpp)
# Hostile callers, fifth round: the first-version closed form on boards of
# a million times the length unit.
qx_add_gtest(test_calib_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile5.cpp)
# Hostile callers, sixth round: the refinement under every hold mask, the
# fast correction map against a double model with strong distortion.
qx_add_gtest(test_calib_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile6.cpp)
# Hostile callers, seventh round: calibration from rendered images with view
# sets a caller may hand over (blank, cut, repeated, turned, other boards,
# small and odd image sizes).
qx_add_gtest(test_calib_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile7.cpp)
# Hostile callers, eighth round: the plane rotation and the Euclidean norm at
# the ends of the floating-point range.
qx_add_gtest(test_calib_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile8.cpp)
# Hostile callers, ninth round: the rotation angles of quarter-turn rotations
# carried in single precision.
qx_add_gtest(test_calib_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile9.cpp)
# Hostile callers, tenth round: the reprojection errors for residuals whose
# squares leave the floating-point range.
qx_add_gtest(test_calib_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile10.cpp)
# Hostile callers, eleventh round: both estimators on boards of length units
# far from the board's scale.
qx_add_gtest(test_calib_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile11.cpp)
# Hostile callers, twelfth round.
qx_add_gtest(test_calib_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile12.cpp)
# Hostile callers, thirteenth round: the first-version estimators on boards
# whose points lie far from the board's own origin.
qx_add_gtest(test_calib_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile13.cpp)
# Hostile callers, fourteenth round: the second-version estimators on boards
# whose ids lie far from the board's own origin.
qx_add_gtest(test_calib_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile14.cpp)
# Hostile callers, fifteenth round: every estimator and single-view pose on
# scratch and outputs holding anything before the call (zeros, all ones, NaN
# patterns, random bytes, a call on other views), the decomposition on every
# small shape and rank.
qx_add_gtest(test_calib_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile15.cpp)
# Hostile callers, sixteenth round: both estimators on views that describe
# the same problem differently (another view order, the board's frame turned,
# scaled or mirrored with the image).
qx_add_gtest(test_calib_hostile16 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile16.cpp)
# Hostile callers, seventeenth round: single-view poses against the truth and an independent solver.
qx_add_gtest(test_calib_hostile17 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile17.cpp OPENCV)
# Hostile callers, eighteenth round: rotation conversions at their singular
# points (gimbal lock, half turn, tiny and full turns) against long double.
qx_add_gtest(test_calib_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile18.cpp)
# Hostile callers, nineteenth round: points that are not numbers or lie
# beyond any image in every estimator and single-view pose, results against
# the scratch's maxPoints, the distance-corrected estimation with a tight
# distance tolerance.
qx_add_gtest(test_calib_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile19.cpp)
# Hostile callers, twentieth round: checked entry points given two faults at
# once answer with the status their check order names first; outputs stay as
# the caller left them on a refusal.
qx_add_gtest(test_calib_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile20.cpp)
# Hostile callers, twenty-first round: the second-version and the
# distance-corrected estimators on cameras whose principal point lies far
# from the image centre.
qx_add_gtest(test_calib_hostile21 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_hostile21.cpp)
