# The loader's pointer variables are exported by the shared library.
qx_add_gtest(test_sim_loader_exports SOURCES ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp)
target_compile_definitions(test_sim_loader_exports PRIVATE QX_LIB_PATH="$<TARGET_FILE:Qx3dRgbd>")
add_dependencies(test_sim_loader_exports Qx3dRgbd)
