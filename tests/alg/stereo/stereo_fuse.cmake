# Depth scores and the multi-frame fusion (types 3, 13, 6); the fusion test
# sizes and runs both blur forms through the private seam.
qx_add_gtest(test_stereo_fuse SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_depth_fuse.cpp)
if(TARGET test_stereo_fuse)
  target_include_directories(test_stereo_fuse PRIVATE ${CMAKE_SOURCE_DIR}/alg/stereo/src)
endif()
