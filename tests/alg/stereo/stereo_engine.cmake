# Stereo engine: handle, parameters, dispatch, image check, depth transforms.
qx_add_gtest(test_stereo_engine SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_process.cpp)
qx_add_gtest(test_stereo_trans SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_trans.cpp)
# The transform test drives the plain and SSE paths through the private seam.
if(TARGET test_stereo_trans)
  target_include_directories(test_stereo_trans PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
qx_add_gtest(test_stereo_trans_mt SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_trans_mt.cpp
  LABELS concurrency)
