# GF(2^8) arithmetic, Reed-Solomon correction and the coded-mark decoder.
qx_add_gtest(test_target_codedmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_codedmark.cpp LABELS concurrency)
