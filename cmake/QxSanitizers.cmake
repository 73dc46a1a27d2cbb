# QX_SANITIZE=address,undefined or thread: applied to every target of the tree.
if(QX_SANITIZE)
  set(_qx_san_flags -fsanitize=${QX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_qx_san_flags})
  add_link_options(-fsanitize=${QX_SANITIZE})
endif()
