#pragma once

// Optional values in JSON: an empty optional is null, a present one its value's JSON.

#include <nlohmann/json.hpp>

#include <optional>

#if NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR < 12
#define KORVANE_JSON_OWN_OPTIONAL_SERIALIZER 1

namespace nlohmann {
template <typename T> struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        if (value) {
            j = *value;
        } else {
            j = nullptr;
        }
    }
    static void from_json(const json& j, std::optional<T>& value) {
        if (j.is_null()) {
            value.reset();
        } else {
            value = j.get<T>();
        }
    }
};
} // namespace nlohmann
#endif
