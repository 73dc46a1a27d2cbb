# Graph optimiser: interface, stores, node types, core callbacks and edge
# types against central differences and known optima.
qx_add_gtest(test_prgo_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_graph.cpp)
