# Files the program finds beside itself: the sample project goes into
# Projekt/ of the build folder, where the self-test and the user look for it.

set(_kv_sample_src ${CMAKE_SOURCE_DIR}/Projekt/Beispielprojekt.xkvlprj)
set(_kv_sample_out ${CMAKE_BINARY_DIR}/Projekt/Beispielprojekt.xkvlprj)

add_custom_command(
  OUTPUT ${_kv_sample_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Projekt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_kv_sample_src} ${_kv_sample_out}
  DEPENDS ${_kv_sample_src}
  COMMENT "Installing the sample project"
  VERBATIM)
add_custom_target(kv_sample_project ALL DEPENDS ${_kv_sample_out})
add_dependencies(kv_app kv_sample_project)
