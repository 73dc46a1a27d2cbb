qx_add_gtest(test_sdk_ini SOURCES test_ini.cpp)
qx_add_gtest(test_sdk_platform SOURCES test_platform.cpp test_round_helper.cpp)
