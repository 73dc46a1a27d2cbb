# Checkerboard grid ordering and the corner-detector drivers on rendered boards.
qx_add_gtest(test_target_cbcorner SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbcorner.cpp)
qx_add_gtest(test_target_cbcorner_pool SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbcorner_pool.cpp LABELS concurrency)
# Scratch sizes of the board-location layouts (pinned byte counts, overflow).
qx_add_gtest(test_target_layout_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_layout_sizes.cpp)
