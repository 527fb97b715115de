/*
 * Offers two lookups of different reach: find_icase walks the entries and accepts any casing,
 * while get_icase makes at most two keyed lookups, so for "Foo" it misses a stored "FOO".
 */
#include "schemas/json_icase.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <stdexcept>

namespace korvane::schemas {

const nlohmann::json* find_icase(const nlohmann::json& j, const char* key) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (json_detail::iequals(it.key(), key))
            return &*it;
    }
    return nullptr;
}

const nlohmann::json& get_icase(const nlohmann::json& j, const std::string& key) {
    const std::string lowered = boost::algorithm::to_lower_copy(key, std::locale::classic());
    // A document that is no object ends in the same exception as an absent key.
    if (j.is_object()) {
        if (auto it = j.find(key); it != j.end())
            return *it;
        if (auto it = j.find(lowered); it != j.end())
            return *it;
    }
    throw std::runtime_error("key " + lowered + " not found");
}

} // namespace korvane::schemas
