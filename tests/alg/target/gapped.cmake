# The area's routines compiled over a carver that places every scratch block
# apart with poisoned, canaried gaps (overhangs into the next block).
file(GLOB _qx_gapped_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gapped/*.cpp)
qx_add_gtest(test_target_gapped SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_target_gapped.cpp ${_qx_gapped_sources}
  LABELS concurrency)
if(TARGET test_target_gapped)
  # The routines keep the arithmetic of the library's own build.
  target_compile_options(test_target_gapped PRIVATE -ffp-contract=off -fno-fast-math)
endif()
