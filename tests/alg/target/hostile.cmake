# Hostile callers: non-finite, huge and degenerate input to the estimators,
# transforms and decoders.
qx_add_gtest(test_target_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile.cpp)
# Hostile callers of the board locators, the circle and framed locators and
# their configuration.
qx_add_gtest(test_target_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_hostile2.cpp)
