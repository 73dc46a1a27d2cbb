find_package(GTest REQUIRED)
include(GoogleTest)
find_package(OpenCV QUIET COMPONENTS core imgproc calib3d)
find_package(Eigen3 QUIET NO_MODULE)

# Test programs that hold concurrency tests add LABELS concurrency; the
# ThreadSanitizer run builds and runs only those (target qx_concurrency_tests).
add_custom_target(qx_concurrency_tests)

# qx_add_gtest(name SOURCES a.cpp ... [LIBS ...] [LABELS ...] [OPENCV] [EIGEN])
# Links the static archive, so tests reach internal classes too. Every test
# runs in its own process (the log, factory and loader are process-wide).
function(qx_add_gtest name)
  cmake_parse_arguments(A "OPENCV;EIGEN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(A_OPENCV AND NOT OpenCV_FOUND)
    message(STATUS "OpenCV not found: skipping ${name}")
    return()
  endif()
  if(A_EIGEN AND NOT TARGET Eigen3::Eigen)
    message(STATUS "Eigen not found: skipping ${name}")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE Qx3dRgbd_static qx_test_support GTest::gtest GTest::gmock GTest::gtest_main ${A_LIBS})
  if(A_OPENCV)
    target_link_libraries(${name} PRIVATE ${OpenCV_LIBS})
    target_include_directories(${name} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  endif()
  if(A_EIGEN)
    target_link_libraries(${name} PRIVATE Eigen3::Eigen)
  endif()
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  # The release tree keeps debug information for the library only: for the
  # test programs (template-heavy oracles) it costs a third of their compile
  # time, and their failures are read from the assertion messages.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0>)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN/../lib")
  set(_props TIMEOUT 300)
  if(A_LABELS)
    list(APPEND _props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
  if("concurrency" IN_LIST A_LABELS)
    add_dependencies(qx_concurrency_tests ${name})
  endif()
endfunction()

# qx_test_fragments(): the body of every tests/<area>/CMakeLists.txt; each
# *.cmake file in the folder registers one group's test programs.
macro(qx_test_fragments)
  file(GLOB _fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(f ${_fragments})
    include(${f})
  endforeach()
endmacro()

# qx_add_sim_gtest(name [LABELS ...]): a test program of tests/<dir>/name.cpp
# that runs the device layer against the camera stand-in.
function(qx_add_sim_gtest name)
  qx_add_gtest(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS QxSimControl Framix ${ARGN})
  add_dependencies(${name} QxCameraControl)
  target_compile_definitions(${name} PRIVATE QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
endfunction()
