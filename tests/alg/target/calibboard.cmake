# Board location through the one entry: checks, sizes and the scratch layout, rendered boards of every type, masks, pools.
qx_add_gtest(test_target_calibboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calibboard.cpp LABELS concurrency)
# Every marked and coded board type rendered and located end to end; small
# squares against the truth; pure noise at every window setting.
qx_add_gtest(test_target_calibboard_boards SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calibboard_boards.cpp)
