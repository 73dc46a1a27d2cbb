# Checkerboard grid ordering and the corner-detector drivers on rendered boards.
qx_add_gtest(test_target_cbcorner SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbcorner.cpp LABELS concurrency)
