# Frame path and depth conversion on the virtual cameras.
foreach(_t test_depth_convert test_frame_path)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp)
    qx_add_gtest(${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp LIBS QxSimControl Framix)
    add_dependencies(${_t} QxCameraControl)
    target_compile_definitions(${_t} PRIVATE QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
  endif()
endforeach()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_frame_concurrency.cpp)
  qx_add_gtest(test_frame_concurrency SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_frame_concurrency.cpp
    LIBS QxSimControl Framix LABELS concurrency)
  add_dependencies(test_frame_concurrency QxCameraControl)
  target_compile_definitions(test_frame_concurrency PRIVATE
    QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
endif()
