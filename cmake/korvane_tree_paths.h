// Seen by every source of the tests and benchmarks; defined in the build's korvane_tree_paths.cpp.
#pragma once
extern "C" const char korvane_source_dir[];
extern "C" const char korvane_site_fixtures_dir[];
extern "C" const char korvane_test_binary_dir[];
