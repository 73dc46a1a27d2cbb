# QX_SANITIZE=address,undefined or thread: applied to every target of the tree.
# With undefined, float-to-integer conversions out of range are checked too
# (GCC leaves float-cast-overflow out of the undefined group), and every
# finding stops the program.
if(QX_SANITIZE)
  set(_qx_san ${QX_SANITIZE})
  set(_qx_norecover undefined)
  if(QX_SANITIZE MATCHES "undefined")
    set(_qx_san "${_qx_san},float-cast-overflow")
    set(_qx_norecover "undefined,float-cast-overflow")
  endif()
  set(_qx_san_flags -fsanitize=${_qx_san} -fno-omit-frame-pointer -fno-sanitize-recover=${_qx_norecover})
  add_compile_options(${_qx_san_flags})
  add_link_options(-fsanitize=${_qx_san})
endif()
