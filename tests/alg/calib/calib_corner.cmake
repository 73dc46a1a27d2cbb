# Single-camera calibration from board images: corner collection with the
# pattern vote, the estimation driver with its view statistics and check
# orders, the stereo corner reduction, and end-to-end calibration of rendered
# rig images against the truth and OpenCV's pipeline.
qx_add_gtest(test_calib_corner SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_corner.cpp)
qx_add_gtest(test_calib_corner_e2e_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_corner_e2e_cv.cpp OPENCV)
