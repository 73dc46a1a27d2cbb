# Resize, remap, interpolation kernels and lens undistortion.
qx_add_gtest(test_filter_resize SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resize.cpp)
qx_add_gtest(test_filter_resize_opencv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resize_opencv.cpp OPENCV)
qx_add_gtest(test_filter_interp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_interp.cpp)
qx_add_gtest(test_filter_remap SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_remap.cpp)
qx_add_gtest(test_filter_lens SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lens.cpp)
qx_add_gtest(test_filter_lens_opencv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lens_opencv.cpp OPENCV)
qx_add_gtest(test_filter_remap_opencv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_remap_opencv.cpp OPENCV)
qx_add_gtest(test_filter_lens_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lens_threads.cpp LABELS concurrency)
