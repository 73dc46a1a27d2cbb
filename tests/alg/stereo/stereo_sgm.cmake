# Multi-scale census semi-global matching: level kernels and the driver.
qx_add_gtest(test_stereo_sgm SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sgm_level.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sgm_driver.cpp)
