function(qx_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
