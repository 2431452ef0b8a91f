# Files the program finds beside itself: the sample projects (Projekt/), the
# help pages (help/de, help/en) and the local home page (homepage/) are
# copied into the build folder, where the program and the self-test look.

set(_kv_data_out "")
file(GLOB_RECURSE _kv_data_files CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Projekt/*.xkvlprj
  ${CMAKE_SOURCE_DIR}/help/*
  ${CMAKE_SOURCE_DIR}/homepage/*)
foreach(_src ${_kv_data_files})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src})
  get_filename_component(_dir ${CMAKE_BINARY_DIR}/${_rel} DIRECTORY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${_rel}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_src} ${CMAKE_BINARY_DIR}/${_rel}
    DEPENDS ${_src}
    VERBATIM)
  list(APPEND _kv_data_out ${CMAKE_BINARY_DIR}/${_rel})
endforeach()
add_custom_target(kv_program_data ALL DEPENDS ${_kv_data_out})
add_dependencies(kv_app kv_program_data)
