#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <variant>
#include <vector>

#include <boost/describe/enum.hpp>

namespace korvane::schemas {

// The bytes of one segment, shared so they stay valid after a store drops them. Of the type a
// response body arrives in, so that a downloaded body becomes them without a copy.
using segment_data_t = std::shared_ptr<const std::vector<char>>;

// Why a load gave no bytes.
enum class segment_failure_mode_t { not_loaded_yet = 0, broken = 1 };
BOOST_DESCRIBE_ENUM(segment_failure_mode_t, not_loaded_yet, broken)

// The enumerator's name ("not_loaded_yet", "broken"); "" outside the enumeration.
const char* enum_name(segment_failure_mode_t mode);
std::ostream& operator<<(std::ostream& out, segment_failure_mode_t mode);

// Either a failure or the bytes; the bytes may be an empty pointer (a gap).
using segment_load_result_t = std::variant<segment_failure_mode_t, segment_data_t>;

} // namespace korvane::schemas
