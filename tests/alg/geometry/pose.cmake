# Rotations, poses and Lie algebra; rectification maps and stereo
# rectification (OpenCV and Eigen as oracles).
qx_add_gtest(test_prm_pose SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_pose.cpp OPENCV EIGEN)
qx_add_gtest(test_prcv_rectify SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prcv_rectify.cpp OPENCV)
qx_add_gtest(test_prcv_rectify_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prcv_rectify_forms.cpp)
# The float tools against their double twins, the kernels against their checked forms.
qx_add_gtest(test_prm_float_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_float_forms.cpp)
