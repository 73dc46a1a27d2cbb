# The engine's matrix kit, 3x3 eigen-decomposition, vectors and SVD against
# Eigen and exact cases.
qx_add_gtest(test_stereo_math_mat SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_math_mat.cpp EIGEN)
qx_add_gtest(test_stereo_math_svd SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_math_svd.cpp EIGEN)
