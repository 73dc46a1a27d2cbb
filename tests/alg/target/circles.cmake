# Sub-pixel edges, circle-grid ordering and circle-grid location.
qx_add_gtest(test_target_circles SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_circles.cpp EIGEN)
qx_add_gtest(test_target_halcircle SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_halcircle.cpp)
