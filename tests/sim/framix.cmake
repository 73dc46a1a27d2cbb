qx_add_gtest(test_sim_framix SOURCES test_framix.cpp LIBS Framix)

# The device layer without the image-scaling library: the program's only run
# path is a folder with copies of the camera stand-in (which finds its world
# library beside itself), so libFramix.so in lib/ stays out of reach.
set(_absent_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/framix_absent)
qx_add_gtest(test_sim_framix_absent SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_framix_absent.cpp)
set_target_properties(test_sim_framix_absent PROPERTIES BUILD_RPATH "${_absent_dir}")
target_compile_definitions(test_sim_framix_absent PRIVATE QX_LIB_PATH="$<TARGET_FILE:Qx3dRgbd>")
add_dependencies(test_sim_framix_absent Qx3dRgbd QxCameraControl QxSimControl)
add_custom_command(TARGET test_sim_framix_absent PRE_LINK
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_absent_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:QxCameraControl> $<TARGET_FILE:QxSimControl> ${_absent_dir}/)
