# Files the program finds beside itself: the sample projects (Projekt/), the
# help pages (help/de, help/en), the local home page (homepage/) and the
# default settings (std_config.json) are copied into the build folder, where
# the program and the self-test look.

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
# The default settings that "reset to defaults" imports, beside the program.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/std_config.json
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/app/std_config.json ${CMAKE_BINARY_DIR}/std_config.json
  DEPENDS ${CMAKE_SOURCE_DIR}/app/std_config.json
  VERBATIM)
list(APPEND _kv_data_out ${CMAKE_BINARY_DIR}/std_config.json)
add_custom_target(kv_program_data ALL DEPENDS ${_kv_data_out})
add_dependencies(kv_app kv_program_data)

# The program's version, from the project's, for the about box.
configure_file(${CMAKE_SOURCE_DIR}/app/Version.h.in ${CMAKE_BINARY_DIR}/generated/app/Version.h @ONLY)
target_include_directories(kv_app PUBLIC ${CMAKE_BINARY_DIR}/generated)

# SIGTERM reaches the program through GLib's main loop (the toolkit's own),
# which wakes for it without a timer.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(kv_app PRIVATE PkgConfig::GLIB)

# The desktop notifications that can be clicked talk to the notification
# service over D-Bus with GIO, which the toolkit loads anyway.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(kv_app PRIVATE PkgConfig::GIO)
