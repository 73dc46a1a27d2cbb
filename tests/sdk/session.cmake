# Device session over the virtual cameras: discovery, open, state, exceptions,
# parameters, files and network settings, and close racing the unlocked calls.
foreach(_t test_session test_session_param test_session_stress)
  if(_t STREQUAL "test_session_stress")
    qx_add_gtest(${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp LIBS QxSimControl ${CMAKE_DL_LIBS}
                 LABELS concurrency)
  else()
    qx_add_gtest(${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp LIBS QxSimControl ${CMAKE_DL_LIBS})
  endif()
  add_dependencies(${_t} QxCameraControl)
  target_compile_definitions(${_t} PRIVATE QX_SIM_CAMERA_LIB="$<TARGET_FILE:QxCameraControl>")
endforeach()
