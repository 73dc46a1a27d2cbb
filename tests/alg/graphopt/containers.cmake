# Fixed-pool containers (map, vector, red-black tree) against std::map and
# std::vector models, with a red-black validator after every tree operation.
qx_add_gtest(test_prds_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prds_container.cpp)
