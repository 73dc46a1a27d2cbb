# The calibration and image-score process types against recording fakes of
# the stereo calibration's services (the program defines all of them, so the
# library's objects holding the real ones stay out of it).
qx_add_gtest(test_stereo_calib_handover SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_calib_handover.cpp)
