# cmake -DOUT=<file> -DIN=<file|file|...> -P ConcatText.cmake
# Joins the parts of one resource module into the single file the program
# reads; each part ends with a line break, so no line runs into the next part.
string(REPLACE "|" ";" _parts "${IN}")
set(_all "")
foreach(_part ${_parts})
  file(READ ${_part} _text)
  string(APPEND _all "${_text}")
  if(NOT _text MATCHES "\n$")
    string(APPEND _all "\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "${_all}")
file(RENAME ${OUT}.tmp ${OUT})
