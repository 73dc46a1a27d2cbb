# Sparse kernels, the triplet reader and the sparse Cholesky solve against
# Eigen's sparse arithmetic and SimplicialLLT, and brute-force references.
qx_add_gtest(test_sparse_cholesky SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sparse_cholesky.cpp EIGEN)
qx_add_gtest(test_sparse_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sparse_kernels.cpp EIGEN)
