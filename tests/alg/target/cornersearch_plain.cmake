# The corner candidate search and the sub-pixel refinement against their
# plain forms kept in the test (bit for bit).
qx_add_gtest(test_target_cornersearch_plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch_plain.cpp)
# The window helpers of the board sort against their plain forms (bit for bit).
qx_add_gtest(test_target_boardcommon_plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_boardcommon_plain.cpp)
