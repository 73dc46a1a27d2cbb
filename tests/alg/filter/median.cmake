# Median family: region statistics, any-mask, 3x3, network and histogram
# median filters against brute-force references; OpenCV as a second oracle.
qx_add_gtest(test_median SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_median.cpp)
qx_add_gtest(test_median_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_median_cv.cpp OPENCV)
