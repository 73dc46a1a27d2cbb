# Max/min/mean filters, fast Gaussian, erosion, Sobel and thresholds.
qx_add_gtest(test_maxmin SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maxmin.cpp)
qx_add_gtest(test_mean SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mean.cpp)
