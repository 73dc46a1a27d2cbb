# Block matching, the X-Sobel prefilter and the disparity post-filters.
qx_add_gtest(test_stereo_bm SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bm_filters.cpp)
