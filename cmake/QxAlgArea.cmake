# The baseline is plain x86-64. Files that hold _SSE twins are compiled with
# the SSE4.2 level (the CPU-level query only takes them at level 6); list such
# files with qx_sse_sources(). Source properties are directory-scoped, so they
# are set in the directory that defines qx_obj.
set(QX_SSE_FLAGS -msse2 -mssse3 -msse4.1 -msse4.2)
function(qx_sse_sources)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY qx_obj PROPERTIES COMPILE_OPTIONS "${QX_SSE_FLAGS}")
endfunction()

# qx_alg_area(): the body of every alg/<area>/CMakeLists.txt. Public headers
# live in include/, kernels and private headers in src/; the *_sse.cpp files
# hold the _SSE twins and get the SSE flags.
function(qx_alg_area)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(_srcs)
    target_sources(qx_obj PRIVATE ${_srcs})
  endif()
  target_include_directories(qx_usage INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  file(GLOB _sse_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_sse.cpp)
  if(_sse_srcs)
    qx_sse_sources(${_sse_srcs})
  endif()
endfunction()
