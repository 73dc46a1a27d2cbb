# Orientation-mark helpers and the corner-bar detector.
qx_add_gtest(test_target_orientmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_orientmark.cpp)
