/*
 * Holds what one sensor item says at one time, worked out once in the constructor so that the
 * getters only read. The frame class is the sole maker: it constructs the item, then sets both
 * colours, which need the ball flag and team number found during construction.
 */
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::schemas {
struct sensor_item_with_history_t;
}

class TrackingDataFrame;

// One tracked athlete, ball, joystick or virtual director at one time. An immutable value: copies
// cross threads freely. Integer values are -1 where they are not known.
class TrackedItem {
public:
    // Red, green and blue in 0..1.
    using color_t = glm::vec3;

    // Looks at x and y alone: (0, 0, 5) is not valid, (0, 3, 0) is, and 9999 or more either way is
    // not.
    bool has_valid_position() const noexcept { return _has_valid_position; }
    bool is_ball() const noexcept { return _is_ball; }
    bool is_joystick() const noexcept { return _is_joystick; }
    bool is_virtual_director() const noexcept { return _is_virtual_director; }
    // True for whatever is neither ball, joystick nor virtual director, so an item with an unknown
    // name counts as a player.
    bool is_player() const noexcept { return _is_player; }
    // True as well when the data do not say; the same holds for is_pass_option.
    bool has_possession() const noexcept { return _has_possession; }
    bool is_pass_option() const noexcept { return _is_pass_option; }
    std::int32_t heartbeat() const noexcept { return _heartbeat; }
    float speed() const noexcept { return _speed; }
    // Fractions are cut off: 12.9 gives 12.
    std::int32_t distance() const noexcept { return _distance; }
    std::int32_t teamnr() const noexcept { return _teamnr; }
    std::int32_t playerrole() const noexcept { return _playerrole; }
    std::int32_t fatigue_index() const noexcept { return _fatigue_index; }
    const std::string& ID() const noexcept { return _ID; }
    const std::string& label() const noexcept { return _label; }
    glm::vec3 position() const noexcept { return _position; }
    color_t primary_color() const noexcept { return _primary_color; }
    color_t secondary_color() const noexcept { return _secondary_color; }
    // Newest first.
    const std::vector<glm::vec3>& history() const noexcept { return _history; }

private:
    // Made only from tracking data, by the frame, which colours it.
    friend class TrackingDataFrame;
    explicit TrackedItem(const korvane::schemas::sensor_item_with_history_t& item);

    bool _has_valid_position = false;
    bool _is_ball = false;
    bool _is_joystick = false;
    bool _is_virtual_director = false;
    bool _is_player = false;
    bool _has_possession = true;
    bool _is_pass_option = true;
    std::int32_t _heartbeat = -1;
    float _speed = -1.0f;
    std::int32_t _distance = -1;
    std::int32_t _teamnr = -1;
    std::int32_t _playerrole = -1;
    std::int32_t _fatigue_index = -1;
    std::string _ID;
    std::string _label;
    glm::vec3 _position{0.0f, 0.0f, 0.0f};
    // White only until the frame sets the real colours.
    color_t _primary_color{1.0f, 1.0f, 1.0f};
    color_t _secondary_color{1.0f, 1.0f, 1.0f};
    // Entry 0 repeats _position; empty when the item came without history.
    std::vector<glm::vec3> _history;
};
