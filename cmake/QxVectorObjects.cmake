# cmake -DOBJECTS_FILE=<list> -DNM=<nm> -P QxVectorObjects.cmake
#
# Checks that no code compiled with the flags of a vector file (*_sse.cpp,
# *_avx2.cpp, *_avx512.cpp; cmake/QxAlgArea.cmake) can run outside the path
# chosen for its level. OBJECTS_FILE lists the library's object files, one
# per line. A vector object fails the check when
# - it holds a static initialiser (_GLOBAL__sub_I_...): that code runs when
#   the library is loaded, on any CPU;
# - it defines a weak function (an inline function, a template instance)
#   that an object of another level defines too: the linker keeps one of the
#   copies for every caller, so the plain path may get the vector one. Weak
#   data (type information, template statics) holds the same bytes whatever
#   the flags; what initialises it at run time is code, checked here.
# The sanitizers' own initialisers have other names and pass. The trees
# the project builds are optimised (-O1 and up), where the small standard
# templates and math wrappers (std::min, std::sqrt) are inlined; at -O0
# every object emits them out of line, and the check fails there, rightly.
if(NOT OBJECTS_FILE OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DOBJECTS_FILE=<list> -DNM=<nm> -P QxVectorObjects.cmake")
endif()
file(STRINGS ${OBJECTS_FILE} objects)
list(LENGTH objects count)
set(vector_pattern "_(sse|avx2|avx512)\\.cpp\\.o$")
set(vector_count 0)
foreach(object ${objects})
  if(object MATCHES "${vector_pattern}")
    math(EXPR vector_count "${vector_count} + 1")
  endif()
endforeach()
if(vector_count EQUAL 0)
  message(FATAL_ERROR "no vector objects in ${OBJECTS_FILE}")
endif()

# One run over every object (one process per object takes far longer):
# "object: name type value size" per defined symbol.
execute_process(COMMAND ${NM} --defined-only -P -A ${objects}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${err}")
endif()
string(PREPEND symbols "\n")

function(qx_level object out)
  if(object MATCHES "${vector_pattern}")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} plain PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
string(REGEX MATCHALL "\n[^\n]*_(sse|avx2|avx512)\\.cpp\\.o: _GLOBAL__sub_I_[^ \n]*" inits "${symbols}")
foreach(entry ${inits})
  string(STRIP "${entry}" entry)
  list(APPEND failures "static initialiser: ${entry}")
endforeach()
# W: a weak function.
string(REGEX MATCHALL "\n[^\n]*_(sse|avx2|avx512)\\.cpp\\.o: [^ \n]+ W " weak "${symbols}")
foreach(entry ${weak})
  string(REGEX REPLACE "^\n([^\n]*\\.o): ([^ ]+) .*" "\\1;\\2" parts "${entry}")
  list(GET parts 0 object)
  list(GET parts 1 symbol)
  qx_level(${object} level)
  string(REGEX REPLACE "([.$])" "\\\\\\1" quoted "${symbol}")
  string(REGEX MATCHALL "\n[^\n]*\\.o: ${quoted} " defining "${symbols}")
  foreach(other ${defining})
    string(REGEX REPLACE "^\n([^\n]*\\.o): .*" "\\1" other "${other}")
    qx_level(${other} other_level)
    if(NOT other_level STREQUAL level)
      get_filename_component(a ${object} NAME)
      get_filename_component(b ${other} NAME)
      list(APPEND failures "weak function ${symbol} in ${a} (${level}) and ${b} (${other_level})")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "vector code reachable outside its level:\n  ${text}")
endif()
message(STATUS "${count} objects, ${vector_count} of them vector objects: no static initialiser, "
  "no weak function shared across levels")
