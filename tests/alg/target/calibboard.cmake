# Board location through the one entry: checks, sizes, rendered boards of every type, masks, pools.
qx_add_gtest(test_target_calibboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calibboard.cpp LABELS concurrency)
