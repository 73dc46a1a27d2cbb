# Two engines run the calibration correction (type 7) on two threads at once;
# the ThreadSanitizer run checks that they share no state.
qx_add_gtest(test_stereo_calib_mt SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_correct_mt.cpp LABELS concurrency)
