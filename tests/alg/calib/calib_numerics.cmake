# Calibration numerics: the calibration SVD against Eigen, the rotation
# angles and matrix helpers, projection and reprojection error against
# OpenCV, the fast correction map, and the synthetic rig generator.
qx_add_gtest(test_calib_svd SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_svd.cpp EIGEN)
qx_add_gtest(test_calib_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_math.cpp)
qx_add_gtest(test_calib_map SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_map.cpp)
qx_add_gtest(test_calib_project_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_project_cv.cpp OPENCV)
qx_add_gtest(test_calib_rig_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_rig_cv.cpp OPENCV)
