# First-version camera estimation: the Levenberg-Marquardt refinement of the
# camera model (Jacobian against central differences, normal matrix, the
# loop's stops, cost against OpenCV's calibrateCamera).
qx_add_gtest(test_calib_lm SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_lm.cpp)
qx_add_gtest(test_calib_lm_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_lm_cv.cpp OPENCV)
