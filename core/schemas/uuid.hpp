#pragma once

// The identifier of every object of the service: validated 8-4-4-4-12 hexadecimal text, held in
// lower case (identifiers travel as JSON strings and key ordered maps).

#include <compare>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvane::schemas {

class uuid_t {
public:
    // The nil identifier.
    uuid_t();
    // Throws std::runtime_error "invalid uuid: <text>" when the text is not an identifier.
    explicit uuid_t(std::string_view text);

    static std::optional<uuid_t> try_parse(std::string_view text);

    const char* c_str() const noexcept { return _value.c_str(); }
    operator std::string() const { return _value; }

    friend bool operator==(const uuid_t&, const uuid_t&) = default;
    friend std::strong_ordering operator<=>(const uuid_t& a, const uuid_t& b) noexcept {
        return a._value.compare(b._value) <=> 0;
    }

private:
    struct validated_t {};
    uuid_t(validated_t, std::string value) : _value(std::move(value)) {}

    std::string _value;
};

std::ostream& operator<<(std::ostream& out, const uuid_t& id);

void from_json(const nlohmann::json& json, uuid_t& id);
void to_json(nlohmann::json& json, const uuid_t& id);

} // namespace korvane::schemas
