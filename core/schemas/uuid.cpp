/*
 * Checks identifier text, brings it to lower case and moves it through JSON as a string.
 * Construction from text and reading from JSON both end in try_parse, so identifiers that differ
 * only in case compare equal.
 */
#include "schemas/uuid.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "utils/to_text.hpp"

namespace korvane::schemas {

uuid_t::uuid_t() : _value("00000000-0000-0000-0000-000000000000") {}

uuid_t::uuid_t(std::string_view text) {
    auto parsed = try_parse(text);
    if (!parsed)
        throw std::runtime_error("invalid uuid: " + korvane::excerpt(text));
    *this = std::move(*parsed);
}

std::optional<uuid_t> uuid_t::try_parse(std::string_view text) {
    static const std::regex form(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
        std::regex::ECMAScript);
    // The whole text has to match, so braces or surrounding blanks are refused.
    if (!std::regex_match(text.begin(), text.end(), form))
        return std::nullopt;
    std::string value(text);
    // std::tolower is undefined for most negative values, hence the unsigned char.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The tagged constructor skips parsing; the public one would call try_parse again without end.
    return uuid_t(validated_t{}, std::move(value));
}

std::ostream& operator<<(std::ostream& out, const uuid_t& id) {
    return out << id.c_str();
}

void from_json(const nlohmann::json& json, uuid_t& id) {
    id = uuid_t(json.get<std::string>());
}

void to_json(nlohmann::json& json, const uuid_t& id) {
    json = std::string(id);
}

} // namespace korvane::schemas
