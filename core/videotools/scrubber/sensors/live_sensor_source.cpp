/*
 * Answers queries for tracked items by media time from a queue that relay deliveries fill through
 * consume_frame. A get shifts the time by the delay, lets the link check its consumer, then under
 * `_mutex` waits a bounded time for late data, finds the last frame with items at or before that
 * time, and builds the answer from it and its successor. The wait gives up the mutex, so iterators
 * into the queue may be taken only after it. Frames before the one found are then erased, so a
 * later get for a time before it finds nothing.
 */
#include "videotools/scrubber/sensors/live_sensor_source.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/format.hpp>

#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

// 90 ticks make one millisecond, so 9000 becomes 100.
long long milliseconds_of(time_point_t t) {
    return change_timebase(t.count(), 1, 90000, 1, 1000);
}

std::string position_text(const glm::vec3& p) {
    std::ostringstream out;
    out << '(' << p.x << ", " << p.y << ", " << p.z << ')';
    return out.str();
}

} // namespace

std::shared_ptr<live_sensor_source_t>
live_sensor_source_t::create(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                             std::string stream_name, server_config_t server, lag_strategy_t lag_strategy) {
    return create(io_context, std::move(session_id), std::move(stream_name), std::move(server), lag_strategy,
                  config_t{});
}

std::shared_ptr<live_sensor_source_t>
live_sensor_source_t::create(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                             std::string stream_name, server_config_t server, lag_strategy_t lag_strategy,
                             config_t config) {
    return std::shared_ptr<live_sensor_source_t>(
        new live_sensor_source_t(io_context, std::move(session_id), std::move(stream_name), std::move(server),
                                 lag_strategy, std::move(config)));
}

// `config.clock` is copied for `_link` and moved only into `_clock`, which is declared later and
// so initialised later; the reverse order would give the link a moved-from clock. A negative
// max_wait becomes 0 because the clamp in wait_for_time needs an upper bound of at least 0, and a
// max_frames of 0 becomes 1 so that consume_frame does not pop an empty queue.
live_sensor_source_t::live_sensor_source_t(boost::asio::io_context& io_context, schemas::uuid_t session_id,
                                           std::string stream_name, server_config_t server,
                                           lag_strategy_t lag_strategy, config_t config)
    : _io_context(io_context), _session_id(std::move(session_id)), _stream_name(std::move(stream_name)),
      _server(std::move(server)),
      _link(config.receiver_factory ? std::move(config.receiver_factory)
                                    : link_t::relay_factory(_io_context, _server, _session_id, _stream_name),
            (boost::format("connecing to sensor source at %s") % _server).str(), config.clock),
      _lag_strategy(lag_strategy), _time_origin(config.time_origin), _delay(config.delay),
      _max_wait(std::max(config.max_wait, std::chrono::milliseconds(0))),
      _max_frames(config.max_frames == 0 ? 1 : config.max_frames),
      _clock(config.clock ? std::move(config.clock) : link_t::clock_t(&link_t::system_now)) {
    if (config.statistics_file) {
        // Truncation discards the contents of a file that already exists.
        auto file = std::make_unique<std::ofstream>(*config.statistics_file, std::ios::out | std::ios::trunc);
        if (!*file)
            throw std::runtime_error("cannot open the statistics file " + config.statistics_file->string());
        _stats_stream = std::move(file);
    }
}

live_sensor_source_t::item_metadata_t live_sensor_source_t::metadata() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _item_metadata;
}

// Read under the lock because get may replace the strategy.
lag_strategy_t live_sensor_source_t::lag_strategy() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lag_strategy;
}

std::size_t live_sensor_source_t::queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames.size();
}

// With an origin, t = 9000 is shown as the wall-clock time 100000 microseconds after it; without
// one, as plain stream time.
std::string live_sensor_source_t::time_text(time_point_t t) const {
    std::ostringstream out;
    if (_time_origin)
        out << to_string(
            log_time_point_t(std::chrono::microseconds(*_time_origin + milliseconds_of(t) * 1000)));
    else
        out << t;
    return out.str();
}

void live_sensor_source_t::consume_frame(schemas::sensor_frame_t frame) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::int64_t now = _clock().time_since_epoch().count();
        // Empty frames ahead of the first one with items do not count; after it every frame does.
        // wait_time uses a count of 1 to recognise that nothing has followed that first frame.
        if (_frame_count != 0 || !frame.items.empty())
            ++_frame_count;
        if (_stats_stream) {
            const long long timestamp = frame.timestamp.count();
            long long wall = 0;
            long long latency = 0;
            if (_time_origin) {
                // In microseconds: timestamp 250 with origin 1000000 gives 1250000, so wall is
                // 1250, and a receipt at 1290000 gives a latency of 40. Without an origin both
                // columns stay 0.
                const long long a = timestamp * 1000 + *_time_origin;
                wall = a / 1000;
                latency = (now - a) / 1000;
            }
            *_stats_stream << timestamp << ',' << wall << ',' << latency << ','
                           << frame.utc_milliseconds.value_or(0) << ',' << now / 1000 << '\n';
            _stats_stream->flush();
        }
        TRACE2(boost::format("frame timestamp %s items %s") % frame.timestamp % frame.items.size());
        if (_frames.size() >= _max_frames)
            _frames.pop_front();
        // The frame is moved away here, so the count, statistics and trace above have to read it
        // first.
        _frames.push_back(frame_t::from_schema(std::move(frame), _item_metadata));
    }
    // Signalled after the lock is released, so the woken get does not run straight into a held
    // mutex. One wake-up is enough because gets come from one thread at a time.
    _frame_arrived.notify_one();
}

// The callbacks lock a weak reference for the length of one call, so a pending delivery does not
// keep the source alive.
std::shared_ptr<void> live_sensor_source_t::check_receiver() {
    std::weak_ptr<live_sensor_source_t> weak = weak_from_this();
    return _link.check(
        [weak](schemas::sensor_frame_t frame) {
            if (auto self = weak.lock())
                self->consume_frame(std::move(frame));
        },
        [weak](std::uint64_t start, std::string error) {
            if (auto self = weak.lock())
                self->_link.failed(start, error);
        });
}

// Answers in milliseconds, before the cap of `_max_wait`. An empty queue gives 0, so a get does
// not block before any data has come.
long long live_sensor_source_t::wait_time(time_point_t q) const {
    if (_frames.empty())
        return 0;
    constexpr long long unbounded = std::numeric_limits<long long>::max();
    const long long late = milliseconds_of(q - _frames.back().timestamp);
    return std::visit(
        [&](const auto& strategy) -> long long {
            using strategy_t = std::decay_t<decltype(strategy)>;
            if constexpr (std::is_same_v<strategy_t, lag_strategy_wait_second_t>) {
                return _frame_count == 1 ? unbounded : 0;
            } else if constexpr (std::is_same_v<strategy_t, lag_strategy_wait_all_t>) {
                return unbounded;
            } else {
                // With a max_lag of 200 ms and the newest frame 50 ms behind q, 150 ms remain; at
                // 200 ms or more behind, none do. Any further strategy type that lands here needs
                // a max_lag.
                const long long allowed = milliseconds_of(strategy.max_lag);
                return late < allowed ? allowed - late : 0;
            }
        },
        _lag_strategy);
}

// Returns the time actually spent, in 90 kHz ticks: 40 ms gives 3600. The steady clock keeps
// system time changes out of the measurement.
time_point_t live_sensor_source_t::wait_for_time(std::unique_lock<std::mutex>& lock, time_point_t q) {
    const auto start = std::chrono::steady_clock::now();
    // Capped before it becomes a deadline, so that no unbounded answer overflows the clock.
    const long long allowed = std::clamp(wait_time(q), 0LL, static_cast<long long>(_max_wait.count()));
    const auto deadline = start + std::chrono::milliseconds(allowed);
    // Checked again after each wake-up, since one may be spurious or bring a frame still before q.
    // An empty newest frame ends the wait as well. The deadline is fixed, so a stream of old
    // frames cannot prolong it.
    while (!_frames.empty() && !_frames.back().items.empty() && _frames.back().timestamp < q) {
        if (_frame_arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return time_point_t(waited.count() * 90);
}

// Needs the queue sorted by timestamp for the binary search. With items at 0, an empty frame at
// 3600 and items at 7200, q = 5000 starts from 7200, steps over 3600 and returns the frame at 0.
// The end iterator means none was found.
live_sensor_source_t::frames_t::const_iterator
live_sensor_source_t::find_nonempty_left(time_point_t q) const {
    if (_frames.empty()) {
        TRACE2(boost::format("nothing left of %s") % time_text(q));
        return _frames.end();
    }
    auto later = std::upper_bound(_frames.begin(), _frames.end(), q,
                                  [](time_point_t t, const frame_t& frame) { return t < frame.timestamp; });
    if (later == _frames.begin()) {
        TRACE2(boost::format("nothing left of %s") % time_text(q));
        return _frames.end();
    }
    for (auto at = later; at != _frames.begin();) {
        --at;
        if (!at->items.empty())
            return at;
    }
    TRACE2(boost::format("only empties left of %s") % time_text(q));
    return _frames.end();
}

// `left` must come from find_nonempty_left for the same q. A successor with items is then later
// than q, or it would have been found instead, so q lies between the two.
std::optional<live_sensor_source_t::frame_t> live_sensor_source_t::result_from(frames_t::const_iterator left,
                                                                               time_point_t q) const {
    if (left->timestamp == q) {
        TRACE2("exact match");
        return *left;
    }
    const auto right = std::next(left);
    // Nothing newer has arrived, so the last frame is repeated with its own older timestamp.
    if (right == _frames.end()) {
        TRACE2("at end");
        return *left;
    }
    // An empty frame after `left` means the items were gone by then, so there is no answer rather
    // than a stale position.
    if (right->items.empty()) {
        TRACE2("gap");
        return std::nullopt;
    }
    TRACE2(boost::format("interpolating %s from %s - %s") % time_text(q) % time_text(left->timestamp) %
           time_text(right->timestamp));
    auto items = interpolate(*left, &*right, q);
    if (!items)
        return std::nullopt;
    frame_t result{std::move(*items), q};
    // The items carry timestamps of their own, which have to agree with that of the frame.
    for (auto& entry : result.items)
        entry.second.timestamp = q;
    return result;
}

// Keeps `left` itself, because the next get may still interpolate from it.
void live_sensor_source_t::drop_history(frames_t::const_iterator left) {
    _frames.erase(_frames.cbegin(), left);
}

std::optional<live_sensor_source_t::frame_t> live_sensor_source_t::get(time_point_t t) {
    // A delay of 0.5 s asks for 45000 ticks before t.
    const time_point_t q = t - time_point_t(static_cast<long long>(_delay * 90000.0f));
    // Before the lock: a replaced consumer waits for its callback in progress when it goes, and
    // that callback may be waiting for the lock.
    { auto replaced = check_receiver(); }
    std::unique_lock<std::mutex> lock(_mutex);
    if (_frames.empty()) {
        TRACE2(boost::format("t = %s stored: -") % time_text(q));
    } else {
        TRACE2(boost::format("t = %s stored: %s - %s") % time_text(q) % time_text(_frames.front().timestamp) %
               time_text(_frames.back().timestamp));
    }
    const time_point_t waited = wait_for_time(lock, q);
    if (std::holds_alternative<lag_strategy_wait_second_t>(_lag_strategy) && _frame_count == 1)
        _lag_strategy = lag_strategy_wait_some_t{waited};
    const auto left = find_nonempty_left(q);
    // Leaves the queue as it is, since there is no frame to drop up to.
    if (left == _frames.end())
        return std::nullopt;
    TRACE2(boost::format("found left at t = %s") % time_text(left->timestamp));
    auto result = result_from(left, q);
    if (result) {
        // Taken from the end of the queue, so it may be later than q and shows how far the
        // received data reaches.
        const time_point_t newest = _frames.back().timestamp;
        for (auto& [id, data] : result->items) {
            data.newest_data_timestamp = newest;
            TRACE2(boost::format("%s: %s") % id % position_text(data.position));
        }
    }
    // Runs for a gap too, and only once the result, which holds copies, no longer needs the queue.
    drop_history(left);
    return result;
}

} // namespace korvane
