# Thread pool, dense matrices, Householder and bidiagonalisation kernels.
qx_add_gtest(test_threadpool SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_threadpool.cpp
  LABELS concurrency)
target_include_directories(test_threadpool PRIVATE ${PROJECT_SOURCE_DIR}/alg/base/src)

# Creation failures are injected by wrapping the thread and condition start.
qx_add_gtest(test_threadpool_fault SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_threadpool_fault.cpp
  LABELS concurrency)
target_link_options(test_threadpool_fault PRIVATE
  -Wl,--wrap=pthread_create -Wl,--wrap=pthread_cond_init)

# Dense matrices and Householder kernels, with Eigen as the oracle.
qx_add_gtest(test_matrix SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_matrix.cpp EIGEN)
qx_add_gtest(test_householder SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_householder.cpp EIGEN)
