# The engine's matchers, filters, depth pipeline and fusion compiled over a
# carver that places every scratch block apart with poisoned, canaried gaps
# (overhangs into the next block).
file(GLOB _qx_stereo_gapped_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gapped/*.cpp)
qx_add_gtest(test_stereo_gapped SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereo_gapped.cpp ${_qx_stereo_gapped_sources})
if(TARGET test_stereo_gapped)
  target_include_directories(test_stereo_gapped PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src
                                                        ${CMAKE_SOURCE_DIR}/tests/alg/target)
  # The routines keep the arithmetic of the library's own build.
  target_compile_options(test_stereo_gapped PRIVATE -ffp-contract=off -fno-fast-math)
endif()
