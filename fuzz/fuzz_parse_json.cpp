// Any reply body: parse_json either throws a std::exception or gives a value, which then
// converts to the service's types or fails with a std::exception, as the typed requests do.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "networking/api/api_adaptor.hpp"

namespace {

template <typename T> void convert(const nlohmann::json& json) {
    try {
        (void)json.get<T>();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    nlohmann::json json;
    try {
        json = korvane::api_adaptor_t::parse_json(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    convert<korvane::schemas::recording_t>(json);
    convert<korvane::schemas::ping_t>(json);
    convert<std::vector<korvane::schemas::camera_t::preview_t>>(json);
    convert<std::vector<korvane::schemas::stream_t::preview_t>>(json);
    convert<korvane::schemas::new_tag_t>(json);
    return 0;
}
