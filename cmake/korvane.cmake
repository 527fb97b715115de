# The C++ and third-party headers that are costly to parse again for every source are compiled
# once per target into a precompiled header, where the target is compiled in more than one go:
# those of them that at least KORVANE_PCH_MIN_USERS of the target's sources include, directly or
# through the tree's own headers. That is the standard library's headers, Boost, JSON,
# GoogleTest, Qt's public headers, Vulkan, GLM and OpenCV; C libraries' headers stay out, as some
# are included inside extern "C" and some (X11) define macros that other code must not see. Every
# source of the target then sees them, so the header check below keeps headers self-contained.
set(KORVANE_PCH_MIN_USERS 3)
set(_korvane_pch_pattern "^([a-z_]+|boost/.+|nlohmann/json(_fwd)?\\.hpp|gtest/gtest\\.h|gmock/gmock\\.h|Q[A-Za-z]+|Qt[A-Za-z]+/Q[A-Za-z]+|vulkan/vulkan\\.h|glm/[a-z_/0-9]+\\.hpp|opencv2/[a-z_/0-9]+\\.hpp)$")
set(_korvane_include_roots ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/core/modules ${PROJECT_SOURCE_DIR}/tests)

# The heavy headers one file reaches, following its quoted includes inside the tree.
function(_korvane_heavy_includes file out)
  string(MAKE_C_IDENTIFIER "${file}" _key)
  get_property(_known GLOBAL PROPERTY _korvane_heavy_${_key} SET)
  if(_known)
    get_property(_result GLOBAL PROPERTY _korvane_heavy_${_key})
    set(${out} "${_result}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _korvane_heavy_${_key} "")
  file(STRINGS ${file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(_here ${file} DIRECTORY)
  set(_result)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      if(CMAKE_MATCH_1 MATCHES "${_korvane_pch_pattern}")
        list(APPEND _result ${CMAKE_MATCH_1})
      endif()
    elseif(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(_name ${CMAKE_MATCH_1})
      foreach(_root IN ITEMS ${_here} ${_korvane_include_roots})
        if(EXISTS ${_root}/${_name} AND NOT IS_DIRECTORY ${_root}/${_name})
          get_filename_component(_found ${_root}/${_name} ABSOLUTE)
          _korvane_heavy_includes(${_found} _nested)
          list(APPEND _result ${_nested})
          break()
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _result)
  set_property(GLOBAL PROPERTY _korvane_heavy_${_key} "${_result}")
  set(${out} "${_result}" PARENT_SCOPE)
endfunction()

function(_korvane_precompile target switch)
  if(NOT ${switch})
    return()
  endif()
  # A target compiled in one go parses its headers once either way: a precompiled header only
  # adds its own compile and its writing and reading, a tenth to a fifth more than the compile
  # without. With two compiles it pays already. A test binary's generated source of one line
  # joins the last batch and is not counted.
  list(LENGTH ARGN _compiles)
  get_target_property(_unity ${target} UNITY_BUILD)
  if(_unity)
    get_target_property(_batch ${target} UNITY_BUILD_BATCH_SIZE)
    if(_batch EQUAL 0)
      set(_compiles 1)
    else()
      math(EXPR _compiles "(${_compiles} + ${_batch} - 1) / ${_batch}")
    endif()
  endif()
  if(_compiles LESS 2)
    return()
  endif()
  set(_headers)
  foreach(_source IN LISTS ARGN)
    _korvane_heavy_includes(${_source} _reached)
    foreach(_header IN LISTS _reached)
      string(MAKE_C_IDENTIFIER "${_header}" _key)
      math(EXPR _count_${_key} "0${_count_${_key}} + 1")
      list(APPEND _headers ${_header})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _headers)
  list(SORT _headers)
  set(_chosen)
  foreach(_header IN LISTS _headers)
    string(MAKE_C_IDENTIFIER "${_header}" _key)
    if(_count_${_key} GREATER_EQUAL KORVANE_PCH_MIN_USERS)
      list(APPEND _chosen "<${_header}>")
    endif()
  endforeach()
  if(_chosen)
    target_precompile_headers(${target} PRIVATE ${_chosen})
  endif()
endfunction()

# libFuzzer's coverage (what -fsanitize=fuzzer-no-link turns on, on Linux), given as coverage
# features rather than as a sanitizer: a precompiled header is then valid for sources with and
# without it, so the sources left out keep their target's precompiled header.
set(_korvane_fuzz_coverage inline-8bit-counters,indirect-calls,trace-cmp,pc-table,stack-depth)

# The libraries a fuzz target names as its DEPS, and the target itself, carry libFuzzer's coverage
# instrumentation (the fuzzer main is linked into the fuzz targets only); the others do not, since
# the instrumentation slows their compiles and makes every test binary that links them larger and
# slower to start. Unoptimised: under the sanitizers -O1 took a third more compile time, which the
# fuzzers' few seconds each do not win back. Sources of those libraries that no fuzz target links
# (korvane_not_fuzzed) are left without it too: it only guides a fuzzer through code it runs, and
# it costs the heaviest of them, the websocket and connection templates, a third of their compile.
function(_korvane_fuzz_instrument target)
  if(NOT KORVANE_FUZZ)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_target_property(_done ${target} KORVANE_FUZZ_INSTRUMENTED)
  if(_done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES KORVANE_FUZZ_INSTRUMENTED ON)
  get_target_property(_singly ${target} KORVANE_FUZZ_SINGLY)
  if(_singly)
    # Only the sources that fuzz targets may link are instrumented (see korvane_fuzz_singly).
    get_target_property(_dir ${target} SOURCE_DIR)
    get_property(_skipped GLOBAL PROPERTY KORVANE_NOT_FUZZED_${target})
    list(TRANSFORM _skipped PREPEND ${_dir}/)
    get_target_property(_sources ${target} SOURCES)
    foreach(_source IN LISTS _sources)
      if(_source MATCHES "\\.cpp$" AND NOT _source IN_LIST _skipped)
        set_property(SOURCE ${_source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
          -fsanitize-coverage=${_korvane_fuzz_coverage})
      endif()
    endforeach()
    return()
  endif()
  target_compile_options(${target} PRIVATE -fsanitize-coverage=${_korvane_fuzz_coverage})
  if(_type STREQUAL "EXECUTABLE")
    return()
  endif()
  # The whole target is instrumented; the sources left out turn the instrumentation off again.
  get_target_property(_dir ${target} SOURCE_DIR)
  get_property(_skipped GLOBAL PROPERTY KORVANE_NOT_FUZZED_${target})
  foreach(_relative IN LISTS _skipped)
    set_property(SOURCE ${_dir}/${_relative} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
      -fno-sanitize-coverage=${_korvane_fuzz_coverage})
  endforeach()
endfunction()

# Libraries whose fuzzed sources must be objects of their own: in unity batches those would share
# objects with the player, the pages and the network, which the fuzz targets' links would then pull
# in. Their fuzzed sources are compiled one at a time, with the coverage instrumentation; their
# sources that no fuzz target links (korvane_not_fuzzed, given first) in unity batches of their own,
# without it.
#
#   korvane_fuzz_singly(bridge_classes app_classes)
function(korvane_fuzz_singly)
  foreach(_target IN LISTS ARGN)
    set_target_properties(${_target} PROPERTIES KORVANE_FUZZ_SINGLY ON)
    get_target_property(_unity ${_target} UNITY_BUILD)
    if(NOT _unity)
      continue()
    endif()
    get_target_property(_batch ${_target} UNITY_BUILD_BATCH_SIZE)
    set_target_properties(${_target} PROPERTIES UNITY_BUILD_MODE GROUP)
    get_target_property(_dir ${_target} SOURCE_DIR)
    get_property(_skipped GLOBAL PROPERTY KORVANE_NOT_FUZZED_${_target})
    set(_index 0)
    foreach(_relative IN LISTS _skipped)
      math(EXPR _group "${_index} / ${_batch}")
      math(EXPR _first "${_index} % ${_batch}")
      if(_first EQUAL 0)
        set_property(GLOBAL APPEND PROPERTY KORVANE_NOT_FUZZED_MEMBERS "lib${_target}.a(unity_unfuzzed_${_group}_cxx.cxx.o)")
      endif()
      set_property(SOURCE ${_dir}/${_relative} TARGET_DIRECTORY ${_target} PROPERTY UNITY_GROUP unfuzzed_${_group})
      math(EXPR _index "${_index} + 1")
    endforeach()
  endforeach()
endfunction()

# Sources of <library>, relative to its folder, that no fuzz target links; their objects carry no
# coverage instrumentation. Every fuzz target's link is checked against them (and against the moc
# sources of the libraries it fuzzes, which are never instrumented), so that one that comes to
# link such an object, directly or through another library, fails to build rather than fuzzing it
# blind.
#
#   korvane_not_fuzzed(transport easy_websocket.cpp detail/connection_impl.cpp)
function(korvane_not_fuzzed library)
  if(NOT TARGET ${library})
    message(FATAL_ERROR "korvane_not_fuzzed: no library ${library}")
  endif()
  get_target_property(_dir ${library} SOURCE_DIR)
  foreach(_source IN LISTS ARGN)
    if(NOT EXISTS ${_dir}/${_source})
      message(FATAL_ERROR "korvane_not_fuzzed: ${library} has no source ${_source}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KORVANE_NOT_FUZZED_${library} ${ARGN})
  foreach(_source IN LISTS ARGN)
    get_filename_component(_member ${_source} NAME)
    set_property(GLOBAL APPEND PROPERTY KORVANE_NOT_FUZZED_MEMBERS "lib${library}.a(${_member}.o)")
  endforeach()
endfunction()

# Unity batches: the headers and the templates they instantiate are compiled once per batch of
# eight sources (or of the given size; 0 is one batch for the whole target) instead of once per
# source.
function(_korvane_unity target switch)
  if(${switch})
    set(_batch 8)
    if(ARGC GREATER 2)
      set(_batch ${ARGV2})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_batch})
  endif()
endfunction()

# The files below the current folder that match the patterns, leaving out those in a subfolder
# with a CMakeLists.txt of its own: such a subfolder is a target of its own.
function(_korvane_own_files out)
  set(_patterns)
  foreach(_pattern IN LISTS ARGN)
    list(APPEND _patterns ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
  endforeach()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_patterns})
  file(GLOB_RECURSE _own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_list IN LISTS _own_lists)
    get_filename_component(_dir ${_list} DIRECTORY)
    string(LENGTH "${_dir}/" _dir_length)
    foreach(_file IN LISTS _files)
      string(SUBSTRING "${_file}" 0 ${_dir_length} _prefix)
      if(_prefix STREQUAL "${_dir}/")
        list(REMOVE_ITEM _files ${_file})
      endif()
    endforeach()
  endforeach()
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

# Compiles library headers on their own, so that one that misses an include fails here rather
# than in some other folder that includes it. A header with a source of its own (x.hpp beside
# x.cpp) comes first in that source, which scripts/check-sources requires: alone when its library
# is compiled one source at a time, after the earlier sources of its batch in unity batches, which
# every flavour shares. Only the others need a check of their own. A precompiled header comes
# before it there, but holds only third-party headers; one of those that such a header misses
# fails in the first target without it in its precompiled header that includes the header.
function(_korvane_header_check name)
  if(NOT KORVANE_HEADER_CHECK)
    return()
  endif()
  _korvane_own_files(_headers *.hpp *.h)
  foreach(_header IN LISTS _headers)
    string(REGEX REPLACE "\\.[^.]+$" ".cpp" _own_source "${_header}")
    if(EXISTS ${_own_source})
      list(REMOVE_ITEM _headers ${_header})
    endif()
  endforeach()
  if(NOT _headers)
    return()
  endif()
  set(_checks)
  foreach(_header IN LISTS _headers)
    file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR}/core ${_header})
    if(_relative MATCHES "^modules/")
      string(REGEX REPLACE "^modules/" "" _relative "${_relative}")
    endif()
    string(MAKE_C_IDENTIFIER "${_relative}" _stem)
    set(_check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${_stem}.cpp)
    set(_text "#include \"${_relative}\"\n")
    if(EXISTS ${_check})
      file(READ ${_check} _old)
    else()
      set(_old "")
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE ${_check} "${_text}")
    endif()
    list(APPEND _checks ${_check})
  endforeach()
  add_library(${name}_header_check OBJECT ${_checks})
  # Parsing is the check: no code is generated for it.
  set_target_properties(${name}_header_check PROPERTIES
    CXX_COMPILER_LAUNCHER "sh;${PROJECT_SOURCE_DIR}/cmake/korvane_syntax_only.sh")
  # detail/ headers see the target's private dependencies too.
  target_link_libraries(${name}_header_check PRIVATE ${name} ${ARGN})
endfunction()

# One library target per source folder. Sources are every .cpp below the folder but in subfolders
# with a CMakeLists.txt of their own, so adding a file needs no CMake change; a folder with headers
# only becomes an INTERFACE target. DEPS are those the target's public headers include, handed on
# to its users; PRIVATE_DEPS those only its sources and detail/ headers use (scripts/check-graph
# holds both to the includes).
#
#   korvane_library(utils DEPS Boost::headers PRIVATE_DEPS Threads::Threads)
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  _korvane_own_files(_sources *.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/core/modules)
    # Atomics of structs too large to be lock-free are calls into libatomic under clang.
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} atomic)
    _korvane_unity(${name} KORVANE_UNITY)
    _korvane_precompile(${name} KORVANE_PCH ${_sources})
  else()
    if(ARG_PRIVATE_DEPS)
      message(FATAL_ERROR "${name} has headers only: its dependencies are all DEPS")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/core/modules)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  _korvane_header_check(${name} ${ARG_PRIVATE_DEPS})
endfunction()

# Where the tree and its generated test fixtures are, for tests and tools that start the test
# peers. The paths are compiled into one small library rather than passed as -D strings, so that
# the many sources that see them stay identical, and cached, across clones at other paths.
set(KORVANE_SITE_FIXTURES_DIR ${CMAKE_BINARY_DIR}/site_fixtures)
function(_korvane_tree_paths target)
  if(NOT TARGET korvane_tree_paths)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/korvane_tree_paths.cpp CONTENT
"extern \"C\" const char korvane_source_dir[] = \"${PROJECT_SOURCE_DIR}\";
extern \"C\" const char korvane_site_fixtures_dir[] = \"${KORVANE_SITE_FIXTURES_DIR}\";
")
    add_library(korvane_tree_paths STATIC ${CMAKE_BINARY_DIR}/korvane_tree_paths.cpp)
    target_compile_options(korvane_tree_paths INTERFACE
      "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/korvane_tree_paths.h")
    target_compile_definitions(korvane_tree_paths INTERFACE
      KORVANE_SOURCE_DIR=korvane_source_dir
      KORVANE_SITE_FIXTURES_DIR=korvane_site_fixtures_dir)
  endif()
  target_link_libraries(${target} PRIVATE korvane_tree_paths)
endfunction()

# One GoogleTest binary per test folder, from every .cpp in it. A subfolder with a CMakeLists.txt
# of its own is a binary of its own (for example the concurrency tests that run under
# ThreadSanitizer) and is left out here. In unity builds a binary's sources are one batch: its
# tests instantiate the same test-framework, JSON and library templates, which batches of eight
# compiled again in every batch (a third of the binaries' compile). BATCH gives a binary whose
# sources' file-local names clash batches of that size instead.
#
#   korvane_test(utils_tests DEPS utils LABELS concurrency [BATCH 8])
function(korvane_test name)
  cmake_parse_arguments(ARG "" "BATCH" "DEPS;LABELS" ${ARGN})
  if(NOT DEFINED ARG_BATCH)
    set(ARG_BATCH 0)
  endif()
  _korvane_own_files(_sources *.cpp)
  if(NOT _sources)
    return()
  endif()
  # A build for one sanitizer may carry only some of the test binaries.
  if((KORVANE_ONLY_TESTS AND NOT name IN_LIST KORVANE_ONLY_TESTS) OR name IN_LIST KORVANE_SKIP_TESTS)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_binary_dir.cpp CONTENT
    "extern \"C\" const char korvane_test_binary_dir[] = \"${CMAKE_CURRENT_BINARY_DIR}\";\n")
  add_executable(${name} ${_sources} ${CMAKE_CURRENT_BINARY_DIR}/${name}_binary_dir.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KORVANE_TEST_BINARY_DIR=korvane_test_binary_dir)
  _korvane_tree_paths(${name})
  _korvane_unity(${name} KORVANE_UNITY_TESTS ${ARG_BATCH})
  _korvane_precompile(${name} KORVANE_PCH_TESTS ${_sources})
  _korvane_test_suites(${name} "${ARG_LABELS}")
endfunction()

# CTest learns the binary's tests when it runs, from the binary itself: one CTest test per
# GoogleTest suite (see korvane_gtest_suites.cmake), listed again whenever the binary or
# tests/suite-costs (the slowest suites' seconds, so that they start first) changes.
function(_korvane_test_suites name labels)
  set(_suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(_binary \"$<TARGET_FILE:${name}>\")
set(_suites \"${_suites}\")
if(NOT EXISTS \"\${_binary}\")
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS \"\${_suites}\" OR \"\${_binary}\" IS_NEWER_THAN \"\${_suites}\"
   OR \"${PROJECT_SOURCE_DIR}/tests/suite-costs\" IS_NEWER_THAN \"\${_suites}\")
  set(_list \"${CMAKE_COMMAND}\" -D \"TEST_EXECUTABLE=\${_binary}\"
    -D \"TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}\" -D \"TEST_LABELS=${labels}\"
    -D \"TEST_COSTS=${PROJECT_SOURCE_DIR}/tests/suite-costs\"
    -D \"CTEST_FILE=\${_suites}\" -P \"${PROJECT_SOURCE_DIR}/cmake/korvane_gtest_suites.cmake\")
  execute_process(COMMAND \${_list} RESULT_VARIABLE _listed)
  if(NOT _listed EQUAL 0)
    file(REMOVE \"\${_suites}\")
    # A test that fails with the listing's own output.
    add_test(${name}_LISTING \${_list})
    return()
  endif()
endif()
include(\"\${_suites}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# A libFuzzer target from one source file.
function(korvane_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # What it must not link: the sources no fuzz target links, whichever library they are in, and
  # the moc sources of the libraries it fuzzes.
  get_property(_uninstrumented GLOBAL PROPERTY KORVANE_NOT_FUZZED_MEMBERS)
  foreach(_target IN ITEMS ${name} ${ARG_DEPS})
    _korvane_fuzz_instrument(${_target})
    if(NOT _target STREQUAL name)
      get_target_property(_automoc ${_target} AUTOMOC)
      if(_automoc)
        list(APPEND _uninstrumented "lib${_target}.a(mocs_compilation.cpp.o)")
      endif()
    endif()
  endforeach()
  set(_extracted ${CMAKE_CURRENT_BINARY_DIR}/${name}.extracted)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer "LINKER:--why-extract=${_extracted}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXTRACTED=${_extracted}" -D "UNINSTRUMENTED=${_uninstrumented}"
            -P ${PROJECT_SOURCE_DIR}/cmake/korvane_fuzz_reach.cmake
    VERBATIM)
endfunction()

# Test fixtures that a generator under tools/ writes at build time into <folder> of this folder's
# build tree (nothing large is checked in); <index> is the file that says the folder is complete.
# Makes the target <name>, which each of the TESTS that this build carries waits for.
function(korvane_test_fixtures name folder generator index)
  cmake_parse_arguments(ARG "" "" "ARGS;TESTS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  add_custom_command(OUTPUT ${_dir}/${index}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/${generator} ${_dir} ${ARG_ARGS}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/${generator}
    COMMENT "Writing ${name}")
  add_custom_target(${name} DEPENDS ${_dir}/${index})
  foreach(_test IN LISTS ARG_TESTS)
    if(TARGET ${_test})
      add_dependencies(${_test} ${name})
    endif()
  endforeach()
endfunction()
