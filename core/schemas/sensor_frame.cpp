/*
 * Converts a tracking frame from and to JSON, handing each item to the item's own conversion.
 * Reading accepts key variants, while writing uses lower-case keys.
 */
#include "schemas/sensor_frame.hpp"

#include "schemas/json_icase.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, sensor_frame_t& frame) {
    frame.timestamp =
        fixed_point_t<1000u, long long>(json_detail::convert<std::int64_t>(get_icase(j, "Timestamp")));

    const nlohmann::json& items = get_icase(j, "Items");
    if (!items.is_null() && !items.empty()) {
        // An array's elements, an object's values in key order, or a single value itself.
        std::vector<sensor_item_t> read;
        for (const auto& element : items) {
            read.push_back(element.get<sensor_item_t>());
        }
        // Items are collected apart first, so one that throws leaves the frame's list as it was.
        frame.items.insert(frame.items.end(), std::make_move_iterator(read.begin()),
                           std::make_move_iterator(read.end()));
    }

    if (j.is_object()) {
        // This key is matched in exactly this case; when absent, the member keeps its value.
        if (auto it = j.find("utc_milliseconds"); it != j.end()) {
            frame.utc_milliseconds = json_detail::convert<std::int64_t>(*it);
        }
    }
}

void to_json(nlohmann::json& j, const sensor_frame_t& frame) {
    j["timestamp"] = frame.timestamp.count();
    if (frame.utc_milliseconds)
        j["utc_milliseconds"] = *frame.utc_milliseconds;
    // Starts as an array so that a frame without items writes [] and not null.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : frame.items) {
        items.push_back(item);
    }
    j["items"] = std::move(items);
}

} // namespace korvane::schemas
