# Checkerboard grid ordering and the corner-detector drivers on rendered boards.
qx_add_gtest(test_target_cbcorner SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbcorner.cpp)
qx_add_gtest(test_target_cbcorner_pool SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbcorner_pool.cpp LABELS concurrency)
