#pragma once

// Keyed reading of JSON documents. Every function here throws std::runtime_error naming the key;
// the target is written only after its value converted in full.

#include "schemas/optional_serializer.hpp"

#include <nlohmann/json.hpp>

#include <boost/lexical_cast.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace korvane {

namespace json_detail {

template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};

template <typename T> struct is_std_array : std::false_type {};
template <typename T, std::size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};

template <typename T> struct is_vector : std::false_type {};
template <typename T, typename A> struct is_vector<std::vector<T, A>> : std::true_type {};

[[noreturn]] void throw_wrapped(const char* key, const char* type_name, const std::exception& cause);
[[noreturn]] void throw_wrapped(const char* key, const std::exception& cause);
[[noreturn]] void throw_not_array(const nlohmann::json& j);
[[noreturn]] void throw_number_out_of_range(const nlohmann::json& j);
[[noreturn]] void throw_missing_key(const char* key);

// Case-insensitive comparison under the global locale, same length required.
bool iequals(std::string_view a, std::string_view b);

// A number for an integer target that never wraps: negative values for unsigned targets and values
// beyond the target's width fail; fractions truncate toward zero.
template <typename T> T convert_integer(const nlohmann::json& j) {
    using limits = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (!std::in_range<T>(v))
            throw_number_out_of_range(j);
        return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if (!std::in_range<T>(v))
            throw_number_out_of_range(j);
        return static_cast<T>(v);
    }
    if (j.is_number_float()) {
        const double t = std::trunc(j.get<double>());
        // Bounds as powers of two are exact in double.
        const double upper = std::ldexp(1.0, limits::digits);
        const double lower = limits::is_signed ? -upper : 0.0;
        if (!(t >= lower && t < upper))
            throw_number_out_of_range(j);
        return static_cast<T>(t);
    }
    // Anything else as the library's own rules for T say (its type error, or a flag as 0/1).
    return j.get<T>();
}

// The library's conversion, with checked integers and element-wise lists.
template <typename T> T convert(const nlohmann::json& j) {
    if constexpr (std::is_same_v<T, bool>) {
        return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return convert_integer<T>(j);
    } else if constexpr (is_optional<T>::value) {
        if (j.is_null())
            return T{};
        return T{convert<typename T::value_type>(j)};
    } else if constexpr (is_vector<T>::value) {
        if (!j.is_array())
            throw_not_array(j);
        T result;
        result.reserve(j.size());
        for (const auto& element : j) {
            result.push_back(convert<typename T::value_type>(element));
        }
        return result;
    } else if constexpr (is_std_array<T>::value) {
        // The first N elements; a shorter array fails with the library's index error.
        if (!j.is_array())
            throw_not_array(j);
        T result{};
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] = convert<typename T::value_type>(j.at(i));
        }
        return result;
    } else {
        return j.get<T>();
    }
}

// A text through boost::lexical_cast over its whole length.
template <typename T> T lexical(const std::string& text) {
    T value = boost::lexical_cast<T>(text);
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
        // lexical_cast wraps "-1" for unsigned targets.
        if (value != 0 && !text.empty() && text.front() == '-') {
            throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
        }
    }
    return value;
}

// A string through lexical_cast, any other value by convert.
template <typename T> T convert_handlestr(const nlohmann::json& j) {
    if (j.is_string()) {
        if constexpr (std::is_same_v<T, std::string>) {
            return j.get<std::string>();
        } else {
            return lexical<T>(j.get_ref<const std::string&>());
        }
    }
    return convert<T>(j);
}

inline const nlohmann::json* find_key(const nlohmann::json& j, const char* key) {
    if (!j.is_object())
        return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

} // namespace json_detail

// plain rule
template <typename T> void deserialize(const nlohmann::json& j, const char* key, T& target) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (!value)
        return;
    T temporary{};
    try {
        temporary = json_detail::convert<T>(*value);
    } catch (const std::exception& e) {
        json_detail::throw_wrapped(key, typeid(T).name(), e);
    }
    target = std::move(temporary);
}

// optional rule: the message names T, not the optional
template <typename T> void deserialize(const nlohmann::json& j, const char* key, std::optional<T>& target) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (!value)
        return;
    if (value->is_null()) {
        target.reset();
        return;
    }
    std::optional<T> temporary;
    try {
        temporary.emplace(json_detail::convert<T>(*value));
    } catch (const std::exception& e) {
        json_detail::throw_wrapped(key, typeid(T).name(), e);
    }
    target = std::move(temporary);
}

// list rule: no type name in the message
template <typename T, typename A>
void deserialize(const nlohmann::json& j, const char* key, std::vector<T, A>& target) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (!value)
        return;
    if (value->is_null()) {
        target.clear();
        return;
    }
    std::vector<T, A> temporary;
    try {
        temporary = json_detail::convert<std::vector<T, A>>(*value);
    } catch (const std::exception& e) {
        json_detail::throw_wrapped(key, e);
    }
    target = std::move(temporary);
}

// text rule: the key is required; strings go through lexical_cast
template <typename T> void deserialize_handlestr(const nlohmann::json& j, const char* key, T& target) {
    T temporary{};
    try {
        temporary = json_detail::convert_handlestr<T>(j.at(key));
    } catch (const std::exception& e) {
        json_detail::throw_wrapped(key, e);
    }
    target = std::move(temporary);
}

// required rule: the plain rule, with a missing key a parse error naming it
template <typename T> void deserialize_required(const nlohmann::json& j, const char* key, T& target) {
    if (!json_detail::find_key(j, key))
        json_detail::throw_missing_key(key);
    deserialize(j, key, target);
}

// defaulted rule: the optional rule, then the value or the default
template <typename T>
void deserialize_defaulted(const nlohmann::json& j, const char* key, T& target, T default_value) {
    std::optional<T> temporary;
    deserialize(j, key, temporary);
    target = temporary ? std::move(*temporary) : std::move(default_value);
}

// text-if-present rule
template <typename T>
void deserialize_handlestr_if_present(const nlohmann::json& j, const char* key, T& target) {
    if (json_detail::find_key(j, key))
        deserialize_handlestr(j, key, target);
}

// text-defaulted rule
template <typename T>
void deserialize_handlestr_defaulted(const nlohmann::json& j, const char* key, T& target, T default_value) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (value && !value->is_null()) {
        deserialize_handlestr(j, key, target);
    } else {
        target = std::move(default_value);
    }
}

// optional text rule
template <typename T>
void deserialize_handlestr(const nlohmann::json& j, const char* key, std::optional<T>& target) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (!value)
        return;
    if (value->is_null()) {
        target.reset();
        return;
    }
    T temporary{};
    deserialize_handlestr(j, key, temporary);
    target = std::move(temporary);
}

// Moves every key of source into target, replacing values under keys that target holds.
void merge_objects_inplace(nlohmann::json& target, nlohmann::json source);

} // namespace korvane
