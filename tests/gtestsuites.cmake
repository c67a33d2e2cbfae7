# Run by CTest before the tests (a test include file of tests/CMakeLists.txt):
# lists the GoogleTest suites of one test program and adds one CTest test per
# suite, "<program> --gtest_filter=<Suite>.*", so that a suite's cases share
# one process. A failing case is still named in the output: GoogleTest
# prints each failure and the list of failed cases at the end of the run.
#
# Input variables: program (the test program's path), list (the file that
# keeps the generated tests until the program changes), timeout (seconds
# per suite).
if(NOT EXISTS "${program}")
  get_filename_component(name "${program}" NAME)
  add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${list}" OR NOT "${list}" IS_NEWER_THAN "${program}" OR
   NOT "${list}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND "${program}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  # Suite lines start in the first column and end in "." (a typed or
  # parameterised suite has a "  # TypeParam = ..." comment after it); case
  # lines are indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
             "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout})\n")
    endif()
  endforeach()
  file(WRITE "${list}" "${content}")
endif()
include("${list}")
