# Stereo camera calibration flows: the corner transfer between two cameras
# (pairing against the rig's truth, the in-place rewrite, the view-link
# lists, scratch of exactly the reported size), both flows on rig corner
# sets and the image-based forms on rendered board pairs.
qx_add_gtest(test_stereocalib_transfer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_transfer.cpp)
qx_add_gtest(test_stereocalib_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_flow.cpp)
qx_add_gtest(test_stereocalib_flow_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_flow_image.cpp)
