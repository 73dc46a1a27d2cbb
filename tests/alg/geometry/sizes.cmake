# Size functions of the whole area at the edges of their arithmetic.
qx_add_gtest(test_geometry_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_sizes.cpp)
