#pragma once

// Tracking data segments as the service writes them, for the benchmarks that read them.

#include <string>

#include <nlohmann/json.hpp>

namespace bench {

// A frame every `step_ms` of `items` players, `length_ms` long from `first` ms.
inline std::string tracking_segment_json(long long first, int items, long long length_ms = 2000,
                                         long long step_ms = 40) {
    nlohmann::json frames = nlohmann::json::array();
    for (long long t = first; t < first + length_ms; t += step_ms) {
        nlohmann::json list = nlohmann::json::array();
        for (int k = 0; k < items; ++k)
            list.push_back({{"id", std::to_string(k)},
                            {"teamnr", 1 + k % 2},
                            {"name", "Player " + std::to_string(k)},
                            {"x", -50.0 + k + t / 1000.0},
                            {"y", 20.0 - k - t / 2000.0},
                            {"speed", 3.5},
                            {"heartbeat", 140.0},
                            {"distance", t / 100.0},
                            {"fatigue_index", 2}});
        frames.push_back({{"Timestamp", t}, {"Items", std::move(list)}});
    }
    return frames.dump();
}

} // namespace bench
