#pragma once

#include "schemas/sensor_item_framedata.hpp"
#include "schemas/sensor_item_metadata.hpp"
#include "schemas/sensor_trail.hpp"

#include <string>

namespace korvane::schemas {

// A tracked item with its frame data over time, newest first.
struct sensor_item_with_history_t {
    std::string id;
    sensor_item_metadata_t metadata;
    sensor_trail_t history;
};

} // namespace korvane::schemas
