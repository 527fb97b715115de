#pragma once

#include "schemas/sensor_item_framedata.hpp"
#include "schemas/sensor_item_metadata.hpp"

#include <string>
#include <vector>

namespace korvane::schemas {

// A tracked item with its frame data over time, newest first.
struct sensor_item_with_history_t {
    std::string id;
    sensor_item_metadata_t metadata;
    std::vector<sensor_item_framedata_t> history;
};

} // namespace korvane::schemas
