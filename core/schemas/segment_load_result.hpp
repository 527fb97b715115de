#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace korvane::schemas {

// The bytes of one segment, shared so they stay valid after a store drops them. Of the type a
// response body arrives in, so that a downloaded body becomes them without a copy.
using segment_data_t = std::shared_ptr<const std::vector<char>>;

// Why a load gave no bytes.
enum class segment_failure_mode_t { not_loaded_yet = 0, broken = 1 };

// Either a failure or the bytes; the bytes may be an empty pointer (a gap).
using segment_load_result_t = std::variant<segment_failure_mode_t, segment_data_t>;

} // namespace korvane::schemas
