# Build rules of the resources: the German string table is compiled into
# kv_resources, the English one is installed as language/english.res in the
# build folder, where the program looks for it beside itself.

set(_kv_res_dir ${CMAKE_SOURCE_DIR}/resources)
set(_kv_res_gen ${CMAKE_BINARY_DIR}/resources/GermanStringTable.cpp)

get_target_property(_kv_res_type kv_resources TYPE)
if(_kv_res_type STREQUAL "INTERFACE_LIBRARY")
  message(FATAL_ERROR "kv_resources needs its sources in resources/*.cpp (ResourceModule.cpp is missing)")
endif()

add_custom_command(
  OUTPUT ${_kv_res_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${_kv_res_dir}/strings.de.txt -DOUT=${_kv_res_gen}
          -DSYMBOL=g_kvGermanStringTable -P ${_kv_res_dir}/EmbedText.cmake
  DEPENDS ${_kv_res_dir}/strings.de.txt ${_kv_res_dir}/EmbedText.cmake
  COMMENT "Embedding the German string table"
  VERBATIM)
target_sources(kv_resources PRIVATE ${_kv_res_gen})

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/language/english.res
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/language
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_kv_res_dir}/strings.en.txt ${CMAKE_BINARY_DIR}/language/english.res
  DEPENDS ${_kv_res_dir}/strings.en.txt
  COMMENT "Installing the English resource module"
  VERBATIM)
add_custom_target(kv_language_english ALL DEPENDS ${CMAKE_BINARY_DIR}/language/english.res)
add_dependencies(kv_resources kv_language_english)

