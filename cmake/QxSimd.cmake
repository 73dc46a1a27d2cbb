# The baseline is plain x86-64. Files that hold _SSE twins are compiled with
# the SSE4.2 level (the CPU-level query only takes them at level 6); list such
# files with qx_sse_sources(). Source properties are directory-scoped, so they
# are set in the directory that defines qx_obj.
set(QX_SSE_FLAGS -msse2 -mssse3 -msse4.1 -msse4.2)
function(qx_sse_sources)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY qx_obj PROPERTIES COMPILE_OPTIONS "${QX_SSE_FLAGS}")
endfunction()
