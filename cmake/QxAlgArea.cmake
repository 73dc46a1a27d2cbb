# The baseline is plain x86-64. Files that hold _SSE twins (*_sse.cpp) are
# compiled with the SSE4.2 level; the CPU-level query only takes them at
# level 6.
set(QX_SSE_FLAGS -msse2 -mssse3 -msse4.1 -msse4.2)

# Every layer of the library is an object library of its own: qx_alg_<area>
# for the algorithm areas, qx_device for the device layer. A layer sees its
# own include/ and src/ folders and the public include/ folders of the layers
# it declares with DEPS, nothing else, so an include that goes up a layer
# fails to compile. All layers are linked into the one shared library.
# QX_LAYERS collects them in dependency order.
set_property(GLOBAL PROPERTY QX_LAYERS "")
set_property(GLOBAL PROPERTY QX_PRIVATE_INCLUDES "")

# Settings that every layer's object library shares.
function(qx_layer_common target)
  qx_apply_warnings(${target})
  # Many results are defined by single-precision rounding and operation order.
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  set_property(GLOBAL APPEND PROPERTY QX_LAYERS ${target})
endfunction()

# qx_alg_area(DEPS area ... [HEADERS_OF area ...]): the body of every
# alg/<area>/CMakeLists.txt. Public headers live in include/, kernels and
# private headers in src/. DEPS names the areas whose public headers this one
# may include (and whose functions it calls); HEADERS_OF names areas whose
# public headers it may include without a build dependency (the stereo engine
# and the stereo calibration hand records to each other).
function(qx_alg_area)
  cmake_parse_arguments(A "" "" "DEPS;HEADERS_OF" ${ARGN})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target qx_alg_${area})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  # Every area's public headers install into one folder beside the device
  # API header; private headers never do.
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qx3drgbd
    COMPONENT main FILES_MATCHING PATTERN "*.h")
  if(NOT _srcs)
    # An area that so far only declares its interface.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set_property(GLOBAL APPEND PROPERTY QX_PRIVATE_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include)
    return()
  endif()
  add_library(${target} OBJECT ${_srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC qx_usage PRIVATE qx_alg_common)
  foreach(dep ${A_DEPS})
    target_link_libraries(${target} PUBLIC qx_alg_${dep})
  endforeach()
  foreach(other ${A_HEADERS_OF})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/alg/${other}/include)
  endforeach()
  qx_layer_common(${target})
  file(GLOB _sse_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_sse.cpp)
  if(_sse_srcs)
    set_source_files_properties(${_sse_srcs} PROPERTIES COMPILE_OPTIONS "${QX_SSE_FLAGS}")
  endif()
  # Tests and benchmarks reach the private headers through qx_internal.
  set_property(GLOBAL APPEND PROPERTY QX_PRIVATE_INCLUDES
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()
