# Calibration quality scores: the saddle score's window statistics against a
# brute-force reference, its score arithmetic and its checks.
qx_add_gtest(test_stereocalib_score_saddle SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_score_saddle.cpp)
