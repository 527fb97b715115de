#pragma once

// A joystick track's sample, as both players publish it: the view's pan, tilt and zoom as the
// one item of a tracking frame at that time (milliseconds of the recording).

#include "schemas/sensor_frame.hpp"

#include <array>
#include <utility>

inline korvane::schemas::sensor_frame_t joystick_sample(long long milliseconds,
                                                        const std::array<float, 3>& ptz) {
    korvane::schemas::sensor_frame_t sample;
    sample.timestamp = decltype(sample.timestamp)(milliseconds);
    korvane::schemas::sensor_item_t item;
    item.id = "Korvane_joystick";
    item.metadata.is_ptz = true;
    item.framedata.position = {ptz[0], ptz[1], ptz[2]};
    sample.items.push_back(std::move(item));
    return sample;
}
