/*
 * Guards a player that can be released while the wrapper lives on. The playback calls take the
 * mutex, test the pointer and then forward, so after destroy() they do nothing or return a neutral
 * value. The default player is an adapter around the multi-stream player; the first constructor
 * obtains a player from a factory and delegates to the second, which makes the initial seek. The
 * mutex is not recursive, so code running under it must not call back into the wrapper on the same
 * thread.
 */
#include "Classes/NewScrubber.hpp"

#include <utility>

#include <boost/format.hpp>

#include "Classes/bridge_time.hpp"
#include "utils/log.hpp"

using korvane::time_point_t;

namespace {

// Holds the real player by value, so the player lives exactly as long as the adapter, and passes
// each call straight through.
class multistream_player_adapter_t final : public NewScrubber::player_t {
public:
    template <class... Args> explicit multistream_player_adapter_t(Args&&... args) : _player(args...) {}

    void seek_to(time_point_t time, bool with_cache) override { _player.seek_to(time, with_cache); }
    NewScrubber::player_type::playback_outcome_t frame_after_time(time_point_t delta, bool block_on_lag,
                                                                  time_point_t tolerance) override {
        return _player.frame_after_time(delta, block_on_lag, tolerance);
    }
    void play() override { _player.play(); }
    void pause() override { _player.pause(); }
    time_point_t current_time() const override { return _player.current_time(); }
    bool is_playing() const override { return _player.is_playing(); }
    bool is_buffering() const override { return _player.is_buffering(); }
    float rate() const override { return _player.rate(); }
    void set_rate(float rate) override { _player.set_rate(rate); }

private:
    NewScrubber::player_type _player;
};

// Has the signature of player_factory_t, so the constructor can fall back on it when it is given
// an empty factory.
std::unique_ptr<NewScrubber::player_t>
make_multistream_player(std::vector<korvane::segment_provider_t> providers, time_point_t window,
                        korvane::multistream_player_config_t config,
                        const NewScrubber::frame_context_type& context) {
    return std::make_unique<multistream_player_adapter_t>(std::move(providers), window, config, context);
}

} // namespace

NewScrubber::NewScrubber(std::vector<korvane::segment_provider_t> providers, float duration, float time,
                         my_vulkan::device_t& device, unsigned depth, const player_factory_t& make_player)
    : NewScrubber(
          (make_player ? make_player : player_factory_t(make_multistream_player))(
              std::move(providers), live_edge_window, player_config, frame_context_type{0, true, device}),
          time) {}

// Takes no lock, since no other thread can know the object yet. The player must not be null: it is
// used here without a test, which also binds every factory.
NewScrubber::NewScrubber(std::unique_ptr<player_t> player_, float time) : player(std::move(player_)) {
    player->seek_to(seconds_to_ticks(time), false);
}

// After an explicit destroy() the call below finds no player and returns early.
NewScrubber::~NewScrubber() {
    korvane::log_message(boost::format("new scrubber %p deallocating") % static_cast<const void*>(this));
    destroy();
}

// Empties the pointer under the lock but destroys the player after letting go of it. A call
// already in the player finishes first, later ones see null, and a slow player destructor does not
// keep other callers waiting on the mutex.
void NewScrubber::destroy() {
    std::unique_ptr<player_t> released;
    {
        std::lock_guard lock(_player_mutex);
        released = std::move(player);
    }
    // The release after a destroy has nothing left to tell.
    if (!released)
        return;
    korvane::log_message("new scrubber destroying");
    released.reset();
}

void NewScrubber::seekTo(float seconds, bool with_cache) {
    const time_point_t time = seconds_to_ticks(seconds);
    std::lock_guard lock(_player_mutex);
    if (player)
        player->seek_to(time, with_cache);
}

// The lock spans both the frame request and the recovery seek, so no other call through the
// wrapper can move the playhead in between.
NewScrubber::frame_outcome_t NewScrubber::getNewFrameAfterTime(float seconds) {
    const time_point_t delta = seconds_to_ticks(seconds);
    std::lock_guard lock(_player_mutex);
    if (!player)
        return korvane::seek_error_t::session_uninitialized;
    auto outcome = player->frame_after_time(delta, false, time_point_t(0));
    if (auto* frames = std::get_if<frames_type>(&outcome))
        return std::move(*frames);
    const auto& error = std::get<korvane::playback_error_t>(outcome);
    // The message comes before the seek because it reads the position being left. The error is
    // returned even after a skip, so this call yields no frames and the caller has to ask again.
    if (error.try_here) {
        korvane::log_message(boost::format("error: %s skipping from %f to %f") %
                             korvane::enum_name(error.error) % ticks_to_seconds(player->current_time()) %
                             ticks_to_seconds(*error.try_here));
        player->seek_to(*error.try_here, false);
    }
    return error.error;
}

void NewScrubber::play() {
    std::lock_guard lock(_player_mutex);
    if (player)
        player->play();
}

void NewScrubber::pause() {
    std::lock_guard lock(_player_mutex);
    if (player)
        player->pause();
}

// Gives 0 once the player is released, which a caller cannot tell from a playhead at tick 0.
time_point_t NewScrubber::currentTime() const {
    std::lock_guard lock(_player_mutex);
    return player ? player->current_time() : time_point_t(0);
}

bool NewScrubber::is_playing() const {
    std::lock_guard lock(_player_mutex);
    return player && player->is_playing();
}

bool NewScrubber::isBuffering() const {
    std::lock_guard lock(_player_mutex);
    return player && player->is_buffering();
}

void NewScrubber::set_rate(float rate) {
    std::lock_guard lock(_player_mutex);
    if (player)
        player->set_rate(rate);
}

float NewScrubber::get_rate() const {
    std::lock_guard lock(_player_mutex);
    return player ? player->rate() : 0.0f;
}
