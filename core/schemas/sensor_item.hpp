#pragma once

#include "schemas/sensor_item_framedata.hpp"
#include "schemas/sensor_item_metadata.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace korvane::schemas {

// One tracked item of a tracking frame. Keys are read in any letter case and values also as text.
struct sensor_item_t {
    std::string id;
    sensor_item_metadata_t metadata;
    sensor_item_framedata_t framedata;
};

// The libraries' own exceptions pass through unwrapped.
void from_json(const nlohmann::json& j, sensor_item_t& item);
// Adds the item's keys to the target object.
void to_json(nlohmann::json& j, const sensor_item_t& item);

} // namespace korvane::schemas
