# Undistort-rectify maps, rectification and point undistortion against exact
# cases and OpenCV.
qx_add_gtest(test_stereo_rct SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rct_map.cpp OPENCV)
