# The corner candidate search and the sub-pixel refinement against their
# plain forms kept in the test (bit for bit).
qx_add_gtest(test_target_cornersearch_plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch_plain.cpp)
# The window helpers of the board sort against their plain forms (bit for bit).
qx_add_gtest(test_target_boardcommon_plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_boardcommon_plain.cpp)
# The nearest-first order of the checkerboard neighbour search against the
# stable full sort it replaces (bit for bit, ties included).
qx_add_gtest(test_target_cbsort_near SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbsort_near.cpp)
# The edge directions of the refinement's orientation histogram against the
# climb one step at a time (bit for bit).
qx_add_gtest(test_target_kernels2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_kernels2.cpp)
# The corner candidate search against its plain form where carried marks
# meet exclusion images, at every SIMD level (bit for bit).
qx_add_gtest(test_target_cornersearch_forms2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch_forms2.cpp)
