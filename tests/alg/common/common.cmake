qx_add_gtest(test_common SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_scratch.cpp ${CMAKE_CURRENT_LIST_DIR}/test_simd.cpp)
