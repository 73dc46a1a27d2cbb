# The engine's 3-D tools: geometry primitives, plane fitting and polygon masks.
qx_add_gtest(test_stereo_geo SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geo_primitives.cpp)
qx_add_gtest(test_stereo_planefit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geo_planefit.cpp EIGEN)
qx_add_gtest(test_stereo_mask SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mask_polygon.cpp OPENCV)
