#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace korvane::test {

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
