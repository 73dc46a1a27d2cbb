# Dot and ring constellation detectors on rendered boards.
qx_add_gtest(test_target_dotmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dotmark.cpp)
