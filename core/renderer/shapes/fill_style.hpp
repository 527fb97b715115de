/*
 * Defines the fill styles and describes them to Boost, which gives the stream operator their
 * names.
 */
#pragma once

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <iosfwd>

namespace korvane::shapes {

enum class fill_style_t : std::int32_t { none = 0, solid = 1, pattern = 2 };
// A new style must be listed here too, or it prints as "invalid".
BOOST_DESCRIBE_ENUM(fill_style_t, none, solid, pattern)

// The name, for traces.
std::ostream& operator<<(std::ostream& out, fill_style_t style);

} // namespace korvane::shapes
