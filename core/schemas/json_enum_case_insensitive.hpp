/*
 * Both directions walk the described enumerators in order and keep the first match, so of two
 * enumerators with one value, writing uses the first one's name.
 */
#pragma once

// Enumerations in JSON by their declared names (Boost.Describe), read without regard to case.

#include "schemas/deserialize.hpp"
#include "utils/to_text.hpp"

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <stdexcept>
#include <string>

namespace korvane::json_enum_case_insensitive {

template <typename E> void to_json(nlohmann::json& j, E value) {
    const char* name = "";
    bool found = false;
    // mp_for_each cannot be left early, so the flag makes later enumerators pass without effect.
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (!found && d.value == value) {
            name = d.name;
            found = true;
        }
    });
    j = name;
}

template <typename E> void from_json(const nlohmann::json& j, E& target) {
    const std::string text = j.get<std::string>();
    bool found = false;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (!found && json_detail::iequals(text, d.name)) {
            target = d.value;
            found = true;
        }
    });
    // The target is written only on a match, so it keeps its value when this throws.
    if (!found)
        throw std::runtime_error("Unkown enum: " + excerpt(text));
}

} // namespace korvane::json_enum_case_insensitive
