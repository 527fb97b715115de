#pragma once

// The owner of the multi-stream player for the playback clock: one mutex around every call into
// the player, seconds in and 90 kHz ticks out, and a frame request that skips by itself to where
// the player says playback can go on.

#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include <vulkan/vulkan.h>

#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"
#include "videotools/scrubber/playback/multistream_player.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"

namespace my_vulkan {
class device_t;
}

class NewScrubber {
public:
    using player_type = korvane::multistream_player_t<VkDescriptorImageInfo>;
    using frames_type = player_type::frames_type;
    using frame_outcome_t = std::variant<frames_type, korvane::seek_error_t>;
    using frame_context_type = korvane::frame_context_t<VkDescriptorImageInfo>;

    // What the wrapper asks of the multi-stream player. A narrow seam: tests put a scripted
    // player behind the wrapper.
    class player_t {
    public:
        virtual ~player_t() = default;
        virtual void seek_to(korvane::time_point_t time, bool with_cache) = 0;
        virtual player_type::playback_outcome_t
        frame_after_time(korvane::time_point_t delta, bool block_on_lag, korvane::time_point_t tolerance) = 0;
        virtual void play() = 0;
        virtual void pause() = 0;
        virtual korvane::time_point_t current_time() const = 0;
        virtual bool is_playing() const = 0;
        virtual bool is_buffering() const = 0;
        virtual float rate() const = 0;
        virtual void set_rate(float rate) = 0;
    };

    // How the player is built: providers, live-edge window, configuration and frame context.
    using player_factory_t = std::function<std::unique_ptr<player_t>(
        std::vector<korvane::segment_provider_t>, korvane::time_point_t, korvane::multistream_player_config_t,
        const frame_context_type&)>;

    // Builds the player over the providers (one stream each, in order) and seeks it to `time`
    // seconds without the seek cache. `duration` and `depth` are accepted and not used. Without
    // a factory the player is the real multi-stream player.
    NewScrubber(std::vector<korvane::segment_provider_t> providers, float duration, float time,
                my_vulkan::device_t& device, unsigned depth, const player_factory_t& make_player = {});
    // Over a player built by the caller, sought to `time` seconds without the seek cache.
    NewScrubber(std::unique_ptr<player_t> player, float time);
    NewScrubber(const NewScrubber&) = delete;
    NewScrubber& operator=(const NewScrubber&) = delete;
    ~NewScrubber();

    void seekTo(float seconds, bool with_cache);
    // The entries of every stream after a step of `seconds`, never blocking; or the player's
    // error, after seeking to where the player says playback can go on, if it says so.
    frame_outcome_t getNewFrameAfterTime(float seconds);
    void play();
    void pause();
    korvane::time_point_t currentTime() const;
    bool is_playing() const;
    bool isBuffering() const;
    void set_rate(float rate);
    float get_rate() const;

    // Releases the player; later calls find none and change nothing (a frame request answers
    // `session_uninitialized`).
    void destroy();

    // The settings the player is built with.
    static constexpr korvane::time_point_t live_edge_window{180000};
    static constexpr korvane::multistream_player_config_t player_config{10, 2, 5, 10};

private:
    mutable std::mutex _player_mutex;
    std::unique_ptr<player_t> player;
};
