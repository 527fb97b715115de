#pragma once

// Lookups and conversions for producers that spell keys in other letter cases and give values as
// text. Failures are the libraries' own exceptions.

#include "schemas/deserialize.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace korvane::schemas {

// The first entry, in key order, whose key equals the given one without regard to case; nullptr
// when none. A document that is an array or a single value fails with the library's error.
const nlohmann::json* find_icase(const nlohmann::json& j, const char* key);

// The value under the key as given, else under the key in lower case; throws "key <lowered> not
// found" otherwise.
const nlohmann::json& get_icase(const nlohmann::json& j, const std::string& key);

// A string through boost::lexical_cast, any other value by the library's conversion.
template <typename T> T get_handlestr(const nlohmann::json& value) {
    return json_detail::convert_handlestr<T>(value);
}

} // namespace korvane::schemas
