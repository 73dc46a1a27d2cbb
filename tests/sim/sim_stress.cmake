# Grabbing under races, for the ThreadSanitizer and AddressSanitizer runs.
qx_add_gtest(test_sim_grab_stress SOURCES ${CMAKE_CURRENT_LIST_DIR}/grab_stress_test.cpp
  LIBS QxSimControl LABELS concurrency)
add_dependencies(test_sim_grab_stress QxCameraControl)
