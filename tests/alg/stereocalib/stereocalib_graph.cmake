# Multi-camera calibration on the graph optimiser and the graph-based stereo
# calibrations: initialisation and bundle adjustment on noise-free rigs, the
# argument checks, the grid-cell stereo versions (agreement, rejection,
# holds, buffer sizing, untouched outputs on failure) and the comparison
# with OpenCV's stereoCalibrate at 0.3 px noise.
qx_add_gtest(test_multi_calib SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_multi_calib.cpp)
qx_add_gtest(test_stereo_calib_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_calib_graph.cpp)
qx_add_gtest(test_stereo_calib_graph_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_calib_graph_cv.cpp OPENCV)
qx_add_gtest(test_multicalib_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_multicalib_hostile.cpp)
# Hostile callers, third round: the own rectification on rigs measured in
# metres and below (small vertical offsets and rolls, vertical and converging
# rigs).
qx_add_gtest(test_stereocalib_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile3.cpp)
# Hostile callers, fourth round: both stereo flows on boards of large
# length units.
qx_add_gtest(test_stereocalib_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile4.cpp)
# Hostile callers, fifth round: the stereo flows on views whose order or
# count differs between the cameras, and both stereo checks against a
# recomputation in double precision.
qx_add_gtest(test_stereocalib_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile5.cpp)
# Hostile callers, sixth round: the rectification constructions against a
# double check on rigs of every baseline direction and length unit.
qx_add_gtest(test_stereocalib_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile6.cpp)
# Hostile callers, seventh round: the median start of the stereo pose for a
# pair turned a quarter turn about the vertical axis.
qx_add_gtest(test_stereocalib_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile7.cpp)
# Hostile callers, eighth round: the stereo start and the focal-length sweep
# on a quarter-turn pair with float poses.
qx_add_gtest(test_stereocalib_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile8.cpp)
# Hostile callers, ninth round: the essential and fundamental matrices for
# camera matrices and baselines at the ends of the double range.
qx_add_gtest(test_stereocalib_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile9.cpp)
# Hostile callers, tenth round: the stereo model's residual lengths for
# residuals whose squares leave the double range.
qx_add_gtest(test_stereocalib_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile10.cpp)
# Hostile callers, eleventh round: the stereo model's mean errors for
# lengths whose sum leaves the double range, the first-version calibration on
# boards of small units, and both versions on several threads at once (run
# under ThreadSanitizer).
qx_add_gtest(test_stereocalib_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile11.cpp LABELS concurrency)
# Hostile callers, twelfth round.
qx_add_gtest(test_stereocalib_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile12.cpp)
# Hostile callers, thirteenth round: the RGB-D calibration's result texts
# under a decimal-comma numeric locale, also from several threads at once
# (run under TSan too).
qx_add_gtest(test_stereocalib_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile13.cpp
  LABELS concurrency)
# Hostile callers, fourteenth round: the stereo calibrations, both flows, the
# quality scores, the RGB-D calibrations and the calibration correction on
# scratch holding anything before the call (all ones, NaN patterns, random
# bytes, a call on other views), the flows on records holding anything.
qx_add_gtest(test_stereocalib_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile14.cpp)
# Hostile callers, fifteenth round: every stereo calibration mode with the
# cameras exchanged (the stereo pose inverts).
qx_add_gtest(test_stereocalib_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile15.cpp)
# Hostile callers, sixteenth round: both RGB-D calibrations with the captures
# given in other orders (one of them missed by a camera), the RGB-D
# calibration in other length units, both stereo flows with the views in
# other orders, and the RGB-D score of two boards in several layouts.
qx_add_gtest(test_stereocalib_hostile16 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile16.cpp)
