# First-version camera estimation: the Levenberg-Marquardt refinement of the
# camera model (Jacobian against central differences, normal matrix, the
# inversion of the damped normal matrix in every vector form, the loop's
# stops, cost against OpenCV's calibrateCamera), and the estimation on rig
# sets (truth, fixed values, thinning, single-view pose, check order, and
# against calibrateCamera).
qx_add_gtest(test_calib_lm SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_lm.cpp)
qx_add_gtest(test_calib_invert SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_invert.cpp)
qx_add_gtest(test_calib_lm_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_lm_cv.cpp OPENCV)
qx_add_gtest(test_calib_estimate SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_estimate.cpp)
qx_add_gtest(test_calib_estimate_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_estimate_cv.cpp OPENCV)
