# Max/min/mean filters, fast Gaussian, erosion, Sobel and thresholds.
qx_add_gtest(test_maxmin SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maxmin.cpp)
qx_add_gtest(test_maxmin_opencv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maxmin_opencv.cpp OPENCV)
qx_add_gtest(test_mean SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mean.cpp)
qx_add_gtest(test_gauss SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gauss.cpp)
qx_add_gtest(test_erode SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_erode.cpp)
qx_add_gtest(test_sobel SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sobel.cpp)
qx_add_gtest(test_threshold SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_threshold.cpp)
qx_add_gtest(test_sobel_opencv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sobel_opencv.cpp OPENCV)
