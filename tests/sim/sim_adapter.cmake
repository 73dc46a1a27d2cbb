# Adapter and stand-in: translation tables, discovery, nodes, files, faults.
qx_add_gtest(test_sim_adapter SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_test.cpp LIBS QxSimControl)
add_dependencies(test_sim_adapter QxCameraControl)
