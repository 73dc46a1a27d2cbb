# Frames of the stand-in: layouts, chunk switches, scripts, defects, delivery, geometry.
qx_add_gtest(test_sim_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp LIBS QxSimControl)
add_dependencies(test_sim_frames QxCameraControl)
