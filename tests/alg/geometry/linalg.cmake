# Dense linear algebra: kernels, element tools and sorts; inverse, Cholesky,
# determinant, SVD, eigenvalues, QR/UQ against Eigen; least squares and
# polynomial roots.
qx_add_gtest(test_prm_matrix SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_matrix.cpp)
qx_add_gtest(test_prm_decomp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_decomp.cpp EIGEN)
qx_add_gtest(test_prm_equa SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_equa.cpp EIGEN)
# The Householder solvers (least squares, null space, QR) pinned bit for bit.
qx_add_gtest(test_prm_householder SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prm_householder.cpp)
