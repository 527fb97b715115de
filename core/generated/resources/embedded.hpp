#pragma once

// The copy every resource accessor hands out.

#include <cstddef>
#include <vector>

namespace resources {

// A copy of [begin, end); with verbose set, first writes "resource <name>: <byte count>" and a
// newline to standard output.
std::vector<std::byte> copy_resource(const char* name, const unsigned char* begin, const unsigned char* end,
                                     bool verbose);

} // namespace resources
