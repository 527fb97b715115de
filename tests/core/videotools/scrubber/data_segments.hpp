#pragma once

// The generator's tracking and colour-calibration segments, written beside the test binary at
// build time, as an in-memory segmented stream.

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/memory_segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace korvane::test {

inline std::string data_segments_dir() {
    return std::string(KORVANE_TEST_BINARY_DIR) + "/data_segments/";
}

inline std::string read_data_file(const std::string& name) {
    std::ifstream in(data_segments_dir() + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("no data segment file " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "tracking" or "color"
inline memory_segment_provider_t generated_stream(const std::string& kind,
                                                  time_point_t offset = time_point_t(0)) {
    const auto index = nlohmann::json::parse(read_data_file("data_segments.json"));
    memory_segment_provider_t provider(kind, offset);
    for (const auto& entry : index.at(kind))
        provider.add(time_point_t::from_seconds(entry.at("time").get<double>()),
                     read_data_file(entry.at("path").get<std::string>()));
    return provider;
}

} // namespace korvane::test
