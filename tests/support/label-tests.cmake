# Run by ctest when it reads the test list (a TEST_INCLUDE_FILES script):
# gives every test of KV_LABEL_PROGRAM whose source file carries the line
#   // ctest-label: <label>
# that label, so that a test is picked by where it is written, not by its
# name. GoogleTest's JSON listing names each test's file.
#
# In: KV_LABEL_PROGRAM (the test program), KV_LABEL_SOURCES (the folder of
# its test files), KV_LABEL_NAME (the label), KV_LABEL_LISTING (a scratch
# file for the listing).
if(NOT EXISTS "${KV_LABEL_PROGRAM}")
  return()
endif()
execute_process(COMMAND "${KV_LABEL_PROGRAM}" --gtest_list_tests "--gtest_output=json:${KV_LABEL_LISTING}"
                OUTPUT_QUIET RESULT_VARIABLE _kv_rc)
if(NOT _kv_rc EQUAL 0 OR NOT EXISTS "${KV_LABEL_LISTING}")
  message(WARNING "label-tests: ${KV_LABEL_PROGRAM} could not list its tests")
  return()
endif()
file(READ "${KV_LABEL_LISTING}" _kv_json)
set(_kv_marked "")
set(_kv_seen "")
string(JSON _kv_suites LENGTH "${_kv_json}" testsuites)
math(EXPR _kv_last_suite "${_kv_suites} - 1")
foreach(_kv_s RANGE ${_kv_last_suite})
  string(JSON _kv_suite GET "${_kv_json}" testsuites ${_kv_s} name)
  string(JSON _kv_tests LENGTH "${_kv_json}" testsuites ${_kv_s} testsuite)
  math(EXPR _kv_last_test "${_kv_tests} - 1")
  foreach(_kv_t RANGE ${_kv_last_test})
    string(JSON _kv_test GET "${_kv_json}" testsuites ${_kv_s} testsuite ${_kv_t} name)
    string(JSON _kv_file GET "${_kv_json}" testsuites ${_kv_s} testsuite ${_kv_t} file)
    get_filename_component(_kv_file "${_kv_file}" NAME)
    list(FIND _kv_seen "${_kv_file}" _kv_known)
    if(_kv_known EQUAL -1)
      list(APPEND _kv_seen "${_kv_file}")
      set(_kv_marker "")
      if(EXISTS "${KV_LABEL_SOURCES}/${_kv_file}")
        file(STRINGS "${KV_LABEL_SOURCES}/${_kv_file}" _kv_marker REGEX "^// ctest-label: ${KV_LABEL_NAME}$" LIMIT_COUNT 1)
      endif()
      if(_kv_marker)
        list(APPEND _kv_marked "${_kv_file}")
      endif()
    endif()
    list(FIND _kv_marked "${_kv_file}" _kv_is_marked)
    if(NOT _kv_is_marked EQUAL -1)
      # The programs labelled this way carry no other label.
      set_tests_properties("${_kv_suite}.${_kv_test}" PROPERTIES LABELS "${KV_LABEL_NAME}")
    endif()
  endforeach()
endforeach()
