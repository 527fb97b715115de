# One library target per source folder. Sources are every .cpp below the folder, so adding a file
# needs no CMake change; a folder with headers only becomes an INTERFACE target.
#
#   korvane_library(utils DEPS Boost::headers Threads::Threads)
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/core/modules)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/core/modules)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest binary per test folder, from every .cpp in it. A subfolder with a CMakeLists.txt
# of its own is a binary of its own (for example the concurrency tests that also run under
# ThreadSanitizer) and is left out here.
#
#   korvane_test(utils_tests DEPS utils LABELS concurrency)
function(korvane_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE _own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_list IN LISTS _own_lists)
    get_filename_component(_dir ${_list} DIRECTORY)
    string(LENGTH "${_dir}/" _dir_length)
    foreach(_source IN LISTS _sources)
      string(SUBSTRING "${_source}" 0 ${_dir_length} _prefix)
      if(_prefix STREQUAL "${_dir}/")
        list(REMOVE_ITEM _sources ${_source})
      endif()
    endforeach()
  endforeach()
  if(NOT _sources)
    return()
  endif()
  # A build for one sanitizer may carry only some of the test binaries.
  if(KORVANE_ONLY_TESTS AND NOT name IN_LIST KORVANE_ONLY_TESTS)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# A libFuzzer target from one source file.
function(korvane_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
