# An engine with the score ability running process types 3, 4, 11 to 14 on
# the real score workers.
qx_add_gtest(test_stereo_scores SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_scores.cpp)
