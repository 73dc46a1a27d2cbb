# Stop and Start while the frame callback calls locked entry points.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_stop_deadlock.cpp)
  qx_add_gtest(test_stop_deadlock SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stop_deadlock.cpp
    LIBS QxSimControl Framix LABELS concurrency)
  add_dependencies(test_stop_deadlock QxCameraControl)
  target_compile_definitions(test_stop_deadlock PRIVATE
    QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
endif()
