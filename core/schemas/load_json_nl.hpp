#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>

namespace korvane {

// One JSON document from a regular file. With unwrap, an object holding "json" gives that
// member. Throws std::runtime_error "no such file  '<path>'" when the path names no regular
// file, and "error loading '<path>': <reason>" when it cannot be read or parsed; the reason
// quotes only an excerpt of the input, however long the token it stopped at.
nlohmann::json load_json_nl(const std::filesystem::path& path, bool unwrap);

// The first JSON value of a byte range; what follows it is not examined. Throws the JSON
// library's errors, their texts quoting only an excerpt of the input.
nlohmann::json load_json_nl(const char* data, std::size_t length);

} // namespace korvane
