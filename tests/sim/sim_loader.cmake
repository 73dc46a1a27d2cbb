# The run-time loader against stand-in variants, one program per variant so
# that each starts with an unloaded library. A variant program's run path
# names its variant's folder first; the complete stand-in stays out of reach.
set(_variants
  real 0 ""
  none 1 ""
  no_required 2 no_required
  no_file_access 3 no_file_access
  no_access_check 4 no_access_check
  no_int64 5 no_int64
  no_feature_load 6 no_feature_load)
while(_variants)
  list(POP_FRONT _variants _name _num _dir)
  set(_target test_sim_loader_${_name})
  if(_name STREQUAL "none")
    qx_add_gtest(${_target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_variants_test.cpp)
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/sim/camera/include)
    set_target_properties(${_target} PROPERTIES BUILD_RPATH "\$ORIGIN/../lib/sim_variants/none")
    target_compile_definitions(${_target} PRIVATE
      QXSIM_REAL_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
    add_dependencies(${_target} QxCameraControl)
  elseif(_name STREQUAL "real")
    qx_add_gtest(${_target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_variants_test.cpp
      LIBS QxSimControl LABELS concurrency)
    add_dependencies(${_target} QxCameraControl)
  else()
    qx_add_gtest(${_target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_variants_test.cpp LIBS QxSimControl)
    set_target_properties(${_target} PROPERTIES BUILD_RPATH "${QXSIM_VARIANT_DIR}/${_dir};\$ORIGIN/../lib")
    add_dependencies(${_target} QxCameraControl_${_dir})
  endif()
  target_compile_definitions(${_target} PRIVATE QXSIM_TEST_VARIANT=${_num})
endwhile()
