# Dark and light triangle orientation marks on rendered boards.
qx_add_gtest(test_target_trgmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_trgmark.cpp)
