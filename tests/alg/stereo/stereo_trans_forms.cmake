# Depth transforms: every vector form against the plain one, bit for bit.
qx_add_gtest(test_stereo_trans_forms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_binostereo_trans_forms.cpp)
if(TARGET test_stereo_trans_forms)
  target_include_directories(test_stereo_trans_forms PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
