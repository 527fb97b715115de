/*
 * Builds the exceptions for the header's conversion templates and merges JSON objects. The array
 * and range failures carry no key themselves; the keyed readers catch them and rethrow through
 * throw_wrapped, which puts the key in front.
 */
#include "schemas/deserialize.hpp"

#include "utils/contracts.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <stdexcept>

namespace korvane {

namespace json_detail {

void throw_wrapped(const char* key, const char* type_name, const std::exception& cause) {
    throw std::runtime_error(std::string("error deserializing '") + key + "' type " + type_name + ": " +
                             cause.what());
}

void throw_wrapped(const char* key, const std::exception& cause) {
    throw std::runtime_error(std::string("error deserializing '") + key + "': " + cause.what());
}

void throw_not_array(const nlohmann::json& j) {
    // 302 is the library's own id for a type mismatch, so this reads like its native error.
    throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(),
                                             &j);
}

void throw_number_out_of_range(const nlohmann::json& j) {
    throw std::out_of_range("number " + j.dump() + " does not fit the target type");
}

void throw_missing_key(const char* key) {
    throw std::runtime_error(std::string("missing key \"") + key + "\"");
}

bool iequals(std::string_view a, std::string_view b) {
    return boost::algorithm::iequals(a, b);
}

} // namespace json_detail

// The merge is shallow: {"a":{"x":1}} with {"a":{"y":2}} gives {"a":{"y":2}}. Taking source by
// value lets its values be moved out.
void merge_objects_inplace(nlohmann::json& target, nlohmann::json source) {
    require_soft(target.is_object(), "mege_objects arg1 not an object");
    require_soft(source.is_object(), "mege_objects arg2 not an object");
    for (auto& [key, value] : source.items()) {
        target[key] = std::move(value);
    }
}

} // namespace korvane
