# The depth pipeline (process types 1, 2, 5) on 640 x 480 engines.
qx_add_gtest(test_stereo_depth SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_depth_pipeline.cpp)
# End to end through two distorted, rotated cameras rectified by OpenCV.
qx_add_gtest(test_stereo_depth_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_depth_e2e.cpp OPENCV)
