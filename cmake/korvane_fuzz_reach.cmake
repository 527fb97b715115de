# Run after a fuzz target's link: fails when the link took an archive member that was compiled
# without coverage instrumentation (see korvane_not_fuzzed), since the fuzzer would run its code
# without guidance.
#
#   cmake -D EXTRACTED=<lld --why-extract file> -D "UNINSTRUMENTED=libx.a(y.cpp.o);..." -P korvane_fuzz_reach.cmake

cmake_minimum_required(VERSION 3.25)

file(STRINGS "${EXTRACTED}" _lines)
set(_found)
foreach(_line IN LISTS _lines)
  # The reference, the member it extracted ("path/libx.a(y.cpp.o)") and the symbol, by tabs.
  if(_line MATCHES "^[^\t]*\t([^\t]*/)?([^/\t]+\\.a\\([^)\t]+\\))\t" AND CMAKE_MATCH_2 IN_LIST UNINSTRUMENTED)
    list(APPEND _found "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
endforeach()
if(_found)
  list(REMOVE_DUPLICATES _found)
  list(JOIN _found "\n  " _text)
  message(FATAL_ERROR "This fuzz target links objects compiled without coverage instrumentation:\n"
    "  ${_text}\nTake their sources out of korvane_not_fuzzed in fuzz/CMakeLists.txt.")
endif()
