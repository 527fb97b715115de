/*
 * Builds minimal sensor items and stream descriptions for tests to adjust, and reduces lists of
 * tracked items to plain strings, so that a test can compare content and order with one vector of
 * expected values.
 */
#pragma once

// Tracked items and tracking streams made by hand, and what tests read back from tracked items.

#include "Classes/TrackedItem.hpp"

#include "schemas/recording.hpp"
#include "schemas/sensor_item_with_history.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <string>
#include <vector>

namespace bridge_test {

// An item with one history entry at the position.
inline korvane::schemas::sensor_item_with_history_t item(std::string id, std::optional<std::string> name,
                                                         glm::vec3 position = {1, 2, 0}) {
    // A missing name is stored as missing, so the substitute label comes from the code under test.
    // Tests that need other values overwrite metadata or replace the history afterwards.
    korvane::schemas::sensor_item_with_history_t made;
    made.id = std::move(id);
    made.metadata.name = std::move(name);
    korvane::schemas::sensor_item_framedata_t now;
    now.position = position;
    made.history = {now};
    return made;
}

// By default this is a sensor stream with players; has_ball, the view and the time offset are left
// as the schema sets them.
inline korvane::schemas::recording_t::tracking_stream_t
stream(std::string name, std::string friendly_name, bool has_players = true,
       korvane::schemas::recording_t::tracking_stream_t::kind_t kind =
           korvane::schemas::recording_t::tracking_stream_t::kind_t::sensor) {
    korvane::schemas::recording_t::tracking_stream_t made;
    made.name = std::move(name);
    made.friendly_name = std::move(friendly_name);
    made.has_players = has_players;
    made.kind = kind;
    return made;
}

inline std::vector<std::string> labels(const std::vector<TrackedItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.label());
    return out;
}

inline std::vector<std::string> ids(const std::vector<TrackedItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.ID());
    return out;
}

} // namespace bridge_test
