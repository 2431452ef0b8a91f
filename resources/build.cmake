# Build rules of the resources. Each language's resources are kept in three
# files (strings, menus with accelerators, dialogs) and joined into one module:
# the German one is compiled into kv_resources, the English one is installed
# as language/english.res in the build folder, where the program looks for it
# beside itself. The pictures are installed as images/*.png beside the program.

set(_kv_res_dir ${CMAKE_SOURCE_DIR}/resources)
set(_kv_res_parts strings menus dialogs)
set(_kv_res_german ${CMAKE_BINARY_DIR}/resources/german.res)
set(_kv_res_gen ${CMAKE_BINARY_DIR}/resources/GermanResources.cpp)

get_target_property(_kv_res_type kv_resources TYPE)
if(_kv_res_type STREQUAL "INTERFACE_LIBRARY")
  message(FATAL_ERROR "kv_resources needs its sources in resources/*.cpp (ResourceModule.cpp is missing)")
endif()

set(_kv_res_de "")
set(_kv_res_en "")
foreach(_part ${_kv_res_parts})
  list(APPEND _kv_res_de ${_kv_res_dir}/${_part}.de.txt)
  list(APPEND _kv_res_en ${_kv_res_dir}/${_part}.en.txt)
endforeach()
# The list travels as one argument; "|" stands for the list separator there.
string(REPLACE ";" "|" _kv_res_de_arg "${_kv_res_de}")
string(REPLACE ";" "|" _kv_res_en_arg "${_kv_res_en}")

add_custom_command(
  OUTPUT ${_kv_res_german}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${CMAKE_COMMAND} "-DIN=${_kv_res_de_arg}" -DOUT=${_kv_res_german} -P ${_kv_res_dir}/ConcatText.cmake
  DEPENDS ${_kv_res_de} ${_kv_res_dir}/ConcatText.cmake
  COMMENT "Joining the German resources"
  VERBATIM)
add_custom_command(
  OUTPUT ${_kv_res_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${_kv_res_german} -DOUT=${_kv_res_gen}
          -DSYMBOL=g_kvGermanResources -P ${_kv_res_dir}/EmbedText.cmake
  DEPENDS ${_kv_res_german} ${_kv_res_dir}/EmbedText.cmake
  COMMENT "Embedding the German resources"
  VERBATIM)
target_sources(kv_resources PRIVATE ${_kv_res_gen})

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/language/english.res
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/language
  COMMAND ${CMAKE_COMMAND} "-DIN=${_kv_res_en_arg}" -DOUT=${CMAKE_BINARY_DIR}/language/english.res
          -P ${_kv_res_dir}/ConcatText.cmake
  DEPENDS ${_kv_res_en} ${_kv_res_dir}/ConcatText.cmake
  COMMENT "Installing the English resource module"
  VERBATIM)
add_custom_target(kv_language_english ALL DEPENDS ${CMAKE_BINARY_DIR}/language/english.res)
add_dependencies(kv_resources kv_language_english)

# The pictures, copied beside the program (images/*.png); the program finds
# them through its program folder (ResourceImages.h).
file(GLOB _kv_res_images CONFIGURE_DEPENDS ${_kv_res_dir}/images/*.png)
set(_kv_res_images_out "")
foreach(_img ${_kv_res_images})
  get_filename_component(_name ${_img} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/images/${_name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/images
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_img} ${CMAKE_BINARY_DIR}/images/${_name}
    DEPENDS ${_img}
    VERBATIM)
  list(APPEND _kv_res_images_out ${CMAKE_BINARY_DIR}/images/${_name})
endforeach()
add_custom_target(kv_images ALL DEPENDS ${_kv_res_images_out})
add_dependencies(kv_resources kv_images)
