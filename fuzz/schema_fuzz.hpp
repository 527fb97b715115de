#pragma once

// Shared steps of the schema fuzzers: a reader may fail only with std::exception, and for a record
// with a writer, write -> read -> write gives the first write again.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

namespace schema_fuzz {

// Whether a number or numeric text in the document becomes an infinite or NaN float, which JSON
// cannot carry back (it is written as null).
inline bool has_nonfinite_float(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
        const double v = j.get<double>();
        return !std::isfinite(static_cast<float>(v)) || std::fabs(v) > std::numeric_limits<float>::max();
    }
    case nlohmann::json::value_t::string: {
        const std::string& s = j.get_ref<const std::string&>();
        char* end = nullptr;
        const float v = std::strtof(s.c_str(), &end);
        return end != s.c_str() && !std::isfinite(v);
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        for (const auto& element : j) {
            if (has_nonfinite_float(element))
                return true;
        }
        return false;
    default:
        return false;
    }
}

// Reads T; returns false when the reader failed with a std::exception.
template <typename T> bool read(const nlohmann::json& j, T& target) {
    try {
        j.get_to(target);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <typename T> void read_only(const nlohmann::json& j) {
    T target{};
    (void)read(j, target);
}

// Reads T and, unless `skip_stability` says the record cannot travel back unchanged, checks that
// its written form reads and writes back to the same text.
template <typename T, typename Skip> void read_write(const nlohmann::json& j, Skip skip_stability) {
    T first{};
    if (!read(j, first))
        return;
    const nlohmann::json written = first;
    if (has_nonfinite_float(j) || skip_stability(first))
        return;
    T second{};
    if (!read(written, second))
        __builtin_trap();
    const nlohmann::json again = second;
    if (again.dump() != written.dump())
        __builtin_trap();
}

template <typename T> void read_write(const nlohmann::json& j) {
    read_write<T>(j, [](const T&) { return false; });
}

// The document, or nothing when the bytes are no JSON.
inline bool parse(const uint8_t* data, size_t size, nlohmann::json& out) {
    out = nlohmann::json::parse(data, data + size, nullptr, false);
    return !out.is_discarded();
}

// Feeds the document and, as records also arrive inside larger documents, each of its elements.
template <typename Feed> int run(const uint8_t* data, size_t size, Feed feed) {
    nlohmann::json j;
    if (!parse(data, size, j))
        return 0;
    feed(j);
    if (j.is_array() || j.is_object()) {
        for (const auto& element : j) {
            feed(element);
        }
    }
    return 0;
}

} // namespace schema_fuzz
