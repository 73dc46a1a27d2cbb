qx_add_gtest(test_sdk_exports SOURCES test_exports.cpp)
target_compile_definitions(test_sdk_exports PRIVATE QX_LIB_PATH="$<TARGET_FILE:Qx3dRgbd>")
add_dependencies(test_sdk_exports Qx3dRgbd)
