# Checkerboard location through the one entry against recorded outputs on
# rendered views (bit for bit).
qx_add_gtest(test_target_calibboard_golden SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calibboard_golden.cpp)
