# The synthetic board renderer of tests/support and the sub-pixel corner
# refinement on its images.
qx_add_gtest(test_target_board_render SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_board_render.cpp)
qx_add_gtest(test_target_cornersubpix SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersubpix.cpp)
qx_add_gtest(test_target_cornersearch SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch.cpp)
qx_add_gtest(test_target_cornersearch_pool SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch_pool.cpp LABELS concurrency)
qx_add_gtest(test_target_cornersubpix_edge SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersubpix_edge.cpp)
qx_add_gtest(test_target_cornersearch_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersearch_forms.cpp)
# The pair tests of the checkerboard neighbour search, plain and in sixteen
# lanes, against their old form, and the grid ordering at every SIMD level.
qx_add_gtest(test_target_cbsort_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cbsort_forms.cpp)
# The edge directions of the refinement against their plain form on hostile
# histograms, and the whole refinement at every SIMD level on hostile images.
qx_add_gtest(test_target_cornersubpix_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersubpix_forms.cpp)
# The edge direction search on modes of equal height and the edge-line
# refinement on a symmetric corner and its mirror image.
qx_add_gtest(test_target_cornersubpix_mirror SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cornersubpix_mirror.cpp)
