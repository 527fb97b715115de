/*
 * Prints a fill style by its described name, or "invalid" for any other value.
 */
#include "fill_style.hpp"

#include <boost/describe/enum_to_string.hpp>

#include <ostream>

namespace korvane::shapes {

std::ostream& operator<<(std::ostream& out, fill_style_t style) {
    return out << boost::describe::enum_to_string(style, "invalid");
}

} // namespace korvane::shapes
