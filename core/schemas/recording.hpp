#pragma once

#include "schemas/audio_stream_base.hpp"
#include "schemas/short_court.hpp"
#include "schemas/stream.hpp"
#include "schemas/tag.hpp"
#include "schemas/uuid.hpp"
#include "schemas/view.hpp"
#include "schemas/view_update.hpp"

#include <boost/describe/enum.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::schemas {

// One recorded match or training with its streams, views, tags, court and score labels.
struct recording_t {
    // "#rrggbb" in JSON.
    struct team_color_t {
        // Spelled out: some compilers judge a nested type with member initialisers not
        // default-constructible while the enclosing type is incomplete.
        constexpr team_color_t() noexcept : r(0), g(0), b(0) {}
        constexpr team_color_t(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept
            : r(red), g(green), b(blue) {}

        std::uint8_t r;
        std::uint8_t g;
        std::uint8_t b;
    };

    struct stream_t : schemas::stream_t {
        std::optional<float> fps;
        std::optional<std::uint64_t> width;
        std::optional<std::uint64_t> height;
        std::optional<std::uint64_t> bitrate;
        // Against the recording's clock.
        std::optional<float> offset_seconds;
    };

    struct tracking_stream_t {
        enum class kind_t : std::int32_t { joystick = 0, autoptz = 1, sensor = 2 };
        BOOST_DESCRIBE_NESTED_ENUM(kind_t, joystick, autoptz, sensor)

        uuid_t id;
        kind_t kind = kind_t::joystick;
        std::string name;
        std::string friendly_name;
        float offset_seconds = 0;
        bool has_players = false;
        bool has_ball = false;
        bool is_smoothed = false;
        std::optional<uuid_t> view_id;
        std::optional<view_update_t> reference_perspective;
    };

    struct audio_stream_t : audio_stream_base_t {
        std::optional<std::string> source_id;
        float offset_seconds = 0;
        std::optional<std::string> view_id_hint;
    };

    struct view_t : schemas::view_t {
        bool has_color_correction = false;
    };

    uuid_t id;
    std::string name;
    std::string start_timestamp;
    std::string start_timestamp_utc;
    float duration_seconds = 0;
    bool is_match = false;
    std::optional<std::string> match_type;
    std::optional<std::string> description;
    bool is_live = false;
    std::vector<stream_t> video_streams;
    std::vector<tracking_stream_t> tracking_streams;
    std::vector<audio_stream_t> audio_streams;
    std::vector<view_t> views;
    std::vector<tag_t> tags;
    short_court_t court;
    std::optional<std::string> score_home_label;
    std::optional<std::string> score_away_label;
    std::optional<team_color_t> score_home_color;
    std::optional<team_color_t> score_away_color;
    std::optional<std::pair<std::string, std::string>> team_names;

    // The first view with the identifier; throws "view <id> not found".
    std::size_t get_view_index(const uuid_t& view_id) const;
    const view_t& get_view(const uuid_t& view_id) const;
    // The first video stream of that exact name; throws "stream <name> not found".
    const stream_t& get_video_stream(const std::string& name) const;
};

void from_json(const nlohmann::json& j, recording_t::team_color_t& color);
void to_json(nlohmann::json& j, const recording_t::team_color_t& color);
void from_json(const nlohmann::json& j, recording_t::stream_t& stream);
void to_json(nlohmann::json& j, const recording_t::stream_t& stream);
void from_json(const nlohmann::json& j, recording_t::tracking_stream_t::kind_t& kind);
void to_json(nlohmann::json& j, recording_t::tracking_stream_t::kind_t kind);
void from_json(const nlohmann::json& j, recording_t::tracking_stream_t& stream);
void to_json(nlohmann::json& j, const recording_t::tracking_stream_t& stream);
void from_json(const nlohmann::json& j, recording_t::audio_stream_t& stream);
void to_json(nlohmann::json& j, const recording_t::audio_stream_t& stream);
void from_json(const nlohmann::json& j, recording_t::view_t& view);
void to_json(nlohmann::json& j, const recording_t::view_t& view);
// After every key read, each view without a court gets a copy of the recording's court.
void from_json(const nlohmann::json& j, recording_t& recording);
void to_json(nlohmann::json& j, const recording_t& recording);

} // namespace korvane::schemas
