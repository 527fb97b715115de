#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <typeinfo>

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

} // namespace korvane::test
