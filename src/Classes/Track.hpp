#pragma once

#include "schemas/recording.hpp"

#include <cstdint>
#include <string>

// One tracking stream of a recording, as the user interface shows it. An immutable value: copies
// cross threads freely.
class Track {
public:
    using schema_t = korvane::schemas::recording_t::tracking_stream_t;

    explicit Track(schema_t schema);

    const schema_t& schema() const noexcept { return _schema; }
    std::int32_t kind() const noexcept { return _kind; }
    bool has_ball() const noexcept { return _has_ball; }
    bool has_players() const noexcept { return _has_players; }
    float offset_seconds() const noexcept { return _offset_seconds; }
    const std::string& ID() const noexcept { return _ID; }
    const std::string& name() const noexcept { return _name; }
    const std::string& friendly_name() const noexcept { return _friendly_name; }
    // Empty for a stream of every view.
    const std::string& viewID() const noexcept { return _viewID; }

    bool is_joystick() const noexcept;
    bool is_autoptz() const noexcept;
    bool is_sensor() const noexcept;
    // Joystick and auto-PTZ streams steer the zoom as well.
    bool has_zoom() const noexcept { return is_joystick() || is_autoptz(); }

private:
    schema_t _schema;
    std::int32_t _kind;
    bool _has_ball;
    bool _has_players;
    float _offset_seconds;
    std::string _ID;
    std::string _name;
    std::string _friendly_name;
    std::string _viewID;
};
