# Run by CTest before the tests of one GoogleTest binary: lists the binary's tests and writes
# one CTest test per test suite into CTEST_FILE. A suite's tests share one process, which spares
# the sanitizers' start-up and exit scan per test (most of a short test's time); a failure still
# names the failing test in the suite's output.
#
#   cmake -D TEST_EXECUTABLE=... -D TEST_WORKING_DIR=... -D TEST_LABELS=... -D CTEST_FILE=...
#         [-D TEST_COSTS=<file of "suite seconds" lines>] -P korvane_gtest_suites.cmake

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE _listing
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${_result}):\n${_listing}\n${_errors}")
endif()

# The listing: "Suite." on a line of its own, then its tests indented by two spaces; either may
# carry a "  # TypeParam = ..." or "  # GetParam() = ..." comment.
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suite)
set(_suites)
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE " +#.*$" "" _line "${_line}")
  if(_line MATCHES "^([^ ]+)\\.$")
    set(_suite ${CMAKE_MATCH_1})
  elseif(_suite AND _line MATCHES "^  ([^ ]+)$")
    set(_test ${CMAKE_MATCH_1})
    # Disabled tests do not run, so a suite of only disabled tests is no test.
    if(NOT _test MATCHES "^DISABLED_" AND NOT _suite MATCHES "^DISABLED_|/DISABLED_")
      string(MAKE_C_IDENTIFIER "${_suite}" _key)
      if(NOT DEFINED _count_${_key})
        set(_count_${_key} 0)
        list(APPEND _suites "${_suite}")
      endif()
      math(EXPR _count_${_key} "${_count_${_key}} + 1")
      set(_only_${_key} "${_test}")
    endif()
  endif()
endforeach()

# The known costs, so that CTest starts the longest suites first even without cost data of its own.
if(TEST_COSTS AND EXISTS "${TEST_COSTS}")
  file(STRINGS "${TEST_COSTS}" _cost_lines REGEX "^[^#]")
  foreach(_line IN LISTS _cost_lines)
    if(_line MATCHES "^([^ ]+) +([0-9.]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" _key)
      set(_cost_${_key} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

set(_content "")
foreach(_suite IN LISTS _suites)
  string(MAKE_C_IDENTIFIER "${_suite}" _key)
  # A suite of one test keeps that test's name, and a skip shows as a skip; in a larger suite a
  # skipped test must not hide its neighbours' failures, so the suite is judged by its exit code.
  if(_count_${_key} EQUAL 1)
    set(_name "${_suite}.${_only_${_key}}")
    set(_filter "${_name}")
    set(_skip " SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\"")
  else()
    set(_name "${_suite}")
    set(_filter "${_suite}.*")
    set(_skip "")
  endif()
  string(MAKE_C_IDENTIFIER "${_name}" _key)
  if(DEFINED _cost_${_key})
    string(APPEND _skip " COST ${_cost_${_key}}")
  endif()
  string(APPEND _content
    "add_test(\"${_name}\" \"${TEST_EXECUTABLE}\" \"--gtest_filter=${_filter}\")\n"
    "set_tests_properties(\"${_name}\" PROPERTIES WORKING_DIRECTORY \"${TEST_WORKING_DIR}\""
    " LABELS \"${TEST_LABELS}\"${_skip})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${_content}")
