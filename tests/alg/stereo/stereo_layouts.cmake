# Scratch layouts of the stereo engine: fingerprints of the layouts and of the
# multi-scale matcher's output, and the sizes that do not fit 64 bits.
qx_add_gtest(test_stereo_layouts SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_stereo_pins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_scratch_sizes.cpp)
