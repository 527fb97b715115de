/*
 * Holds one colour calibration and moves it gradually toward those that the relay link delivers
 * into a queue through consume_frame. A get first lets check_receiver start or replace the
 * consumer, then takes `_mutex` and runs advance, which picks the target for the requested time,
 * drops older entries and blends by the media time since the previous get. The answer therefore
 * depends on the sequence of gets and not on t alone. `_mutex` guards the queue, the held
 * calibration, its time and its version.
 */
#include "videotools/scrubber/sensors/live_color_calibration_source.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <utility>

#include <boost/format.hpp>

#include "utils/trace.hpp"

namespace korvane {

namespace {

// Calibration timestamps are in milliseconds while gets ask in 90 kHz ticks, so 40 becomes 3600.
time_point_t media_time(const schemas::color_calibration_t& frame) {
    return time_point_t(change_timebase(frame.timestamp.count(), 1, 1000, 1, 90000));
}

// Unique in the process: a caller that moves to another source sees a new version.
std::uint64_t next_version() {
    // The first version handed out is 1, which leaves 0 for nothing received. Relaxed order is
    // enough because only the uniqueness of the number matters.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Whether blending `held` toward `target` would move it: only the common prefixes of the gains
// and offsets blend, and once they have arrived nothing does.
bool differs(const std::optional<std::vector<glm::vec3>>& held,
             const std::optional<std::vector<glm::vec3>>& target) {
    if (!held || !target)
        return false;
    // Cut to the shorter list, as comparing further would read past the end of `target`.
    const std::size_t n = std::min(held->size(), target->size());
    return !std::equal(held->begin(), held->begin() + static_cast<std::ptrdiff_t>(n), target->begin());
}

bool eases(const schemas::color_calibration_t& held, const schemas::color_calibration_t& target) {
    return differs(held.alphas, target.alphas) || differs(held.betas, target.betas);
}

std::string time_text(const std::optional<time_point_t>& t) {
    if (!t)
        return "-";
    std::ostringstream out;
    out << *t;
    return out.str();
}

} // namespace

std::shared_ptr<live_color_calibration_source_t>
live_color_calibration_source_t::create(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                                        const schemas::uuid_t& view_id, server_config_t server) {
    return create(io_context, std::move(session_id), view_id, std::move(server), config_t{});
}

std::shared_ptr<live_color_calibration_source_t>
live_color_calibration_source_t::create(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                                        const schemas::uuid_t& view_id, server_config_t server,
                                        config_t config) {
    // The private constructor rules out make_shared; shared ownership is what makes weak_from_this
    // work in check_receiver.
    return std::shared_ptr<live_color_calibration_source_t>(new live_color_calibration_source_t(
        io_context, std::move(session_id), view_id, std::move(server), std::move(config)));
}

// Members initialise in declaration order, so `_link` must stay declared after the session, stream
// name and server it reads here. A limit of 0 becomes 1, or consume_frame would pop from an empty
// queue.
live_color_calibration_source_t::live_color_calibration_source_t(boost::asio::io_context& io_context,
                                                                 schemas::uuid_t session_id,
                                                                 const schemas::uuid_t& view_id,
                                                                 server_config_t server, config_t config)
    : _io_context(io_context), _session_id(std::move(session_id)),
      _stream_name((boost::format("%s_color_calibration") % view_id).str()), _server(std::move(server)),
      _max_frames(config.max_frames == 0 ? 1 : config.max_frames),
      _link(config.receiver_factory ? std::move(config.receiver_factory)
                                    : link_t::relay_factory(_io_context, _server, _session_id, _stream_name),
            (boost::format("connecting to sensor source at %s session %s stream %s") % _server % _session_id %
             _stream_name)
                .str(),
            std::move(config.clock)) {}

// The exponent comes to -2d: 0.5 s gives 1 - 0.5 = 0.5 and 1 s gives 1 - 0.25 = 0.75. The negated
// test also turns NaN into 0 and keeps a zero d out of the division.
float live_color_calibration_source_t::weight(float d) {
    if (!(d > 0.0f))
        return 0.0f;
    const float x = std::pow(2.0f, -1.0f / (0.5f / d));
    return 1.0f - x;
}

std::size_t live_color_calibration_source_t::queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames.size();
}

void live_color_calibration_source_t::consume_frame(frame_t frame) {
    std::lock_guard<std::mutex> lock(_mutex);
    TRACE2(boost::format("t %s") % frame.timestamp);
    if (_frames.size() >= _max_frames)
        _frames.pop_front();
    _frames.push_back(std::move(frame));
}

// Hands back the replaced consumer, if any, which the caller must release before taking `_mutex`.
std::shared_ptr<void> live_color_calibration_source_t::check_receiver() {
    // The usual case, without making the callbacks.
    if (_link.receiving())
        return nullptr;
    std::weak_ptr<live_color_calibration_source_t> weak = weak_from_this();
    return _link.check(
        [weak](frame_t frame) {
            if (auto self = weak.lock())
                self->consume_frame(std::move(frame));
        },
        [weak](std::uint64_t start, std::string error) {
            if (auto self = weak.lock())
                self->_link.failed(start, error);
        });
}

// Relies on a queue in time order. With 0, 40 and 80 ms queued, t = 4500 (50 ms) drops the first
// two and aims at 80, which stays queued; t = 9000 (100 ms) also aims at 80 but leaves the queue
// empty.
void live_color_calibration_source_t::advance(time_point_t t) {
    // The first calibration at or after t, else the newest, which then empties the queue.
    auto at_or_after = _frames.begin();
    while (at_or_after != _frames.end() && media_time(*at_or_after) < t)
        ++at_or_after;
    const bool newest = at_or_after == _frames.end();
    if (newest && !_frames.empty())
        --at_or_after;
    _frames.erase(_frames.begin(), at_or_after);
    if (!_frames.empty()) {
        frame_t& candidate = _frames.front();
        // The first calibration is taken whole, as there is nothing to ease from.
        if (!_last_frame || !_last_time) {
            // Moving is allowed only because the queue is cleared below; otherwise the entry stays
            // as a target for later gets and has to be copied.
            if (newest)
                _last_frame = std::move(candidate);
            else
                _last_frame = candidate;
            _version = next_version();
        } else {
            // A time going backwards counts as no time at all.
            const long long ticks = t > *_last_time ? (t - *_last_time).count() : 0;
            const float d = static_cast<float>(ticks) / 90000.0f;
            // A repeated time or a target already reached keeps the version, which spares callers
            // that pass `known` the copy.
            if (ticks > 0 && eases(*_last_frame, candidate)) {
                schemas::interpolate_toward(*_last_frame, candidate, weight(d));
                _version = next_version();
            }
        }
        if (newest)
            _frames.clear();
    }
    // Moves on even when the queue is empty or time went back, so the next step covers only the
    // time since this get.
    if (_last_frame)
        _last_time = t;
    TRACE2(boost::format("color calibration t:%s frame:%s") % time_text(_last_time) % (_last_frame ? 1 : 0));
}

std::optional<live_color_calibration_source_t::frame_t> live_color_calibration_source_t::get(time_point_t t) {
    std::optional<frame_t> result;
    get(t, result);
    return result;
}

void live_color_calibration_source_t::get(time_point_t t, std::optional<frame_t>& into) {
    // Before the lock: starting a consumer takes the lock its deliveries hold while they wait for
    // ours, and a replaced consumer waits for its callback in progress when it goes.
    { auto replaced = check_receiver(); }
    std::lock_guard<std::mutex> lock(_mutex);
    advance(t);
    if (_last_frame)
        into = *_last_frame;
    else
        into.reset();
}

std::uint64_t live_color_calibration_source_t::get(time_point_t t, std::optional<frame_t>& into,
                                                   std::uint64_t known) {
    { auto replaced = check_receiver(); }
    std::lock_guard<std::mutex> lock(_mutex);
    advance(t);
    // On a match `into` stays untouched, so the caller must pass the storage that was filled for
    // `known`.
    if (_version != known) {
        if (_last_frame)
            into = *_last_frame;
        else
            into.reset();
    }
    return _version;
}

} // namespace korvane
