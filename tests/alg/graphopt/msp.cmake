# Sparse matrix tools and conjugate gradients against Eigen.
qx_add_gtest(test_msp_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_msp_tools.cpp EIGEN)
