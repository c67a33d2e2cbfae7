# Run by CTest before the tests (a test include file of tests/CMakeLists.txt):
# lists the GoogleTest suites of one test program and adds one CTest test per
# suite, "<program> --gtest_filter=<Suite>.*", so that a suite's cases share
# one process. A failing case is still named in the output: GoogleTest
# prints each failure and the list of failed cases at the end of the run.
#
# Input variables: program (the test program's path), list (the file that
# keeps the generated tests until the program changes), timeout (seconds
# per suite), slow (cases, "<Suite>.<Case>", that take seconds each: each
# is a CTest test of its own, and its suite's test leaves it out).
if(NOT EXISTS "${program}")
  get_filename_component(name "${program}" NAME)
  add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${list}" OR NOT "${list}" IS_NEWER_THAN "${program}" OR
   NOT "${list}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}" OR
   NOT "${list}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}")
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
  set(suites "")
  set(tests "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(excluded_${suite} "")
    elseif(line MATCHES "^  ([^ #]+)")
      set(name "${suite}.${CMAKE_MATCH_1}")
      list(FIND slow "${name}" position)
      if(NOT position EQUAL -1)
        list(APPEND tests "${name}=${name}")
        string(APPEND excluded_${suite} ":${name}")
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    if(excluded_${suite} STREQUAL "")
      list(APPEND tests "${suite}=${suite}.*")
    else()
      string(SUBSTRING "${excluded_${suite}}" 1 -1 excluded)
      list(APPEND tests "${suite}=${suite}.*-${excluded}")
    endif()
  endforeach()
  foreach(test IN LISTS tests)
    string(FIND "${test}" "=" at)
    string(SUBSTRING "${test}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${test}" ${at} -1 filter)
    string(APPEND content
           "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout})\n")
  endforeach()
  file(WRITE "${list}" "${content}")
endif()
include("${list}")
