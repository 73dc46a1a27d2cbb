# Fingerprints of the scratch layouts and of the multi-scale matcher's output.
qx_add_gtest(test_stereo_pins SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_stereo_pins.cpp)
