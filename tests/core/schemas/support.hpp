#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace korvane::test {

inline const std::string type_302 = "[json.exception.type_error.302] ";
inline const std::string bad_cast = "bad lexical cast: source type value could not be interpreted as target";
inline const std::string nil_id = "00000000-0000-0000-0000-000000000000";

// The run-time name the messages carry for T.
template <typename T> std::string type_name() {
    return typeid(T).name();
}

// The text of the exception the call throws, or "no error".
template <typename F> std::string thrown(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Reads the document into a fresh T and writes it back.
template <typename T> nlohmann::json round_trip(const nlohmann::json& j) {
    nlohmann::json out = j.get<T>();
    return out;
}

// A document of tests/core/schemas/fixtures.
inline nlohmann::json load_fixture(const std::string& name) {
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/core/schemas/fixtures/" + name);
    return nlohmann::json::parse(in);
}

// Read, write, read, write: the second write must equal the first.
template <typename T> nlohmann::json expect_stable_write(const nlohmann::json& document) {
    const nlohmann::json first = document.get<T>();
    const nlohmann::json second = first.get<T>();
    EXPECT_EQ(second.dump(2), first.dump(2));
    return first;
}

struct write_case {
    std::string document;
    // The record read from the document and written back, or the exact message.
    std::string expected;
};

template <typename T> void run_round_trips(const std::vector<write_case>& cases) {
    for (const auto& c : cases) {
        std::string written;
        const std::string error =
            thrown([&] { written = round_trip<T>(nlohmann::json::parse(c.document)).dump(); });
        EXPECT_EQ(error == "no error" ? written : error, c.expected) << c.document;
    }
}

} // namespace korvane::test
