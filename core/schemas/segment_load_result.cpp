/*
 * Turns a load failure into its enumerator's name through Boost.Describe, and lets a stream print
 * that same name.
 */
#include "schemas/segment_load_result.hpp"

#include <ostream>

#include <boost/describe/enum_to_string.hpp>

namespace korvane::schemas {

const char* enum_name(segment_failure_mode_t mode) {
    return boost::describe::enum_to_string(mode, "");
}

std::ostream& operator<<(std::ostream& out, segment_failure_mode_t mode) {
    return out << enum_name(mode);
}

} // namespace korvane::schemas
