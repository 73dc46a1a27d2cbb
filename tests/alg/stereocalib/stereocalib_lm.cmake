# First-version stereo calibration: the stereo model (residuals, means, E and
# F), both Jacobians against central differences, the solvers' holds and
# stops, and the calibration modes on rig stereo sets (truth, holds, refusals,
# canaries) and against OpenCV's stereoCalibrate.
qx_add_gtest(test_stereocalib_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_model.cpp)
qx_add_gtest(test_stereocalib_modes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_modes.cpp)
qx_add_gtest(test_stereocalib_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_cv.cpp OPENCV)
