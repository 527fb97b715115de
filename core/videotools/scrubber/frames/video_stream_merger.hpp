/*
 * Each input is a bounded queue with its own mutex, and the popping thread keeps two frames per
 * stream, the current and the following one, whose times bound that stream's span. The first pop
 * fills these pairs, advances the stream whose span ends first until all spans overlap, and starts
 * the clock in the middle of the overlap. Later pops move the clock and replace pairs until every
 * span holds the output time or an input has nothing to give. A blocking pop needs its inputs fed
 * or shut down, or it waits on.
 */
#pragma once

// The decoded frames of N live video streams lined up by their absolute (sender clock) time: one
// decoding thread per stream pushes into that stream's bounded input, and the render thread pops
// one frame set per display refresh, each stream's frame that is current at the set's time. The
// merger's own state has no lock: `pop`, `last_time`, `head` and `heads` belong to one thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/format.hpp>

#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"

namespace korvane {

// The span one stream covers now: its current frame's time to its following frame's.
struct video_merge_interval_t {
    my_rtsp::system_time_t start;
    my_rtsp::system_time_t end;
};

namespace video_merge_detail {

// A time as trace lines print it: microseconds since 1970.
std::string time_text(const std::optional<my_rtsp::system_time_t>& time);
// "s-e, s-e, ...": each span relative to the reference in seconds, cut to whole milliseconds.
std::string intervals_text(const std::vector<video_merge_interval_t>& intervals,
                           my_rtsp::system_time_t reference);
void log_dropped_without_time();
void log_dropped_older_than_head();

} // namespace video_merge_detail

// Pushing and shutting down touch only the inputs, whose vector stays fixed after construction, so
// they can run beside the popping thread. The frame pairs and the clock are outside those locks.
template <class texture_reference_t> class video_stream_merger_t {
public:
    using video_frame_t = frame_ptr_t<texture_reference_t>;
    using system_time_t = my_rtsp::system_time_t;
    using offset_t = std::chrono::microseconds;
    using interval_t = video_merge_interval_t;

    struct merged_frame_t {
        // Each stream's current frame, in stream order.
        std::vector<video_frame_t> frames;
        // The time the set was chosen for, not a frame's own time: the middle of the overlap for
        // the first set, then the clock less the offset, held at the previous output time if that
        // is later.
        system_time_t time;
    };

    video_stream_merger_t(std::size_t num_streams, std::size_t buffer_size);
    video_stream_merger_t(const video_stream_merger_t&) = delete;
    video_stream_merger_t& operator=(const video_stream_merger_t&) = delete;

    std::size_t num_streams() const { return _stream_buffers.size(); }

    // Waits while the stream's input is full; false once that input is shut down. Frames without
    // an absolute time or not newer than the input's newest are dropped (and answer true).
    bool push(std::size_t stream, video_frame_t frame);
    // Ends the input: its pusher and popper return at once, and it answers nothing from then on.
    void shutdown(std::size_t stream);
    void shutdown();

    // The next frame set: the clock advanced by the step, the streams followed `offset` behind it.
    // Nothing until every stream has two frames whose spans overlap. With `block` false it never
    // waits for a stream.
    std::optional<merged_frame_t> pop(std::chrono::microseconds step, bool block, offset_t offset);

    // The clock before the offset is taken off; absent until the first set has been made.
    std::optional<system_time_t> last_time() const { return _last_time; }
    // Each input's newest accepted time; all absent while a stream lacks a following frame.
    std::vector<std::optional<system_time_t>> heads() const;
    // The latest of `heads`, absent when any of them is.
    std::optional<system_time_t> head() const;

private:
    // One stream's input. With room for at least one frame it is never full and empty at once, so
    // of one pusher and one popper at most one waits. That is why they can share a condition
    // variable and wake each other with notify_one; more threads per input would break this.
    class frame_buffer_t {
    public:
        explicit frame_buffer_t(std::size_t capacity) : _frames(capacity) {}

        bool push(video_frame_t frame);
        // Wait while empty (`pop`) or not (`try_pop`); nothing once shut down, held frames or not.
        std::optional<video_frame_t> pop();
        std::optional<video_frame_t> try_pop();
        void shutdown();
        std::optional<system_time_t> head() const;
        std::size_t size() const;

    private:
        std::optional<video_frame_t> take(std::unique_lock<std::mutex>& lock);

        mutable std::mutex _mutex;
        std::condition_variable _condition;
        bool _shut_down = false;
        boost::circular_buffer<video_frame_t> _frames;
        // Newest accepted time. It stays when the frame is taken out, so a late frame is refused
        // even by an empty input.
        std::optional<system_time_t> _head;
    };

    static system_time_t time_of(const video_frame_t& frame) { return *frame->absolute_time(); }

    // Both frames are needed, as a single frame has no end to its span. Once true it stays true,
    // because pop_from replaces a pair only when it has a new frame.
    bool is_ready(std::size_t i) const { return _last_frames[i] && _next_frames[i]; }
    interval_t interval(std::size_t i) const;
    std::vector<interval_t> intervals() const;
    std::optional<interval_t> common_interval() const;
    bool contains(std::size_t i, system_time_t t) const;
    bool contains(system_time_t t) const;
    std::size_t oldest_stream() const;
    bool wait_until_ready(bool block);
    bool pop_from(std::size_t i, bool block);
    std::optional<merged_frame_t> pop_init(bool block);
    std::optional<merged_frame_t> pop_continue(std::chrono::microseconds step, bool block, offset_t offset);
    std::string debug_dump_intervals(system_time_t reference) const;

    // Held by pointer because a mutex and a condition variable cannot be moved.
    std::vector<std::unique_ptr<frame_buffer_t>> _stream_buffers;
    // Indexed by stream, like the following frames; null until the stream's second frame has been
    // taken.
    std::vector<video_frame_t> _last_frames;
    std::vector<video_frame_t> _next_frames;
    std::optional<system_time_t> _last_time;
    // Time of the set last returned, the lower bound for the next one. It differs from the clock
    // once an offset applies.
    std::optional<system_time_t> _last_out_time;
    bool _ready = false;
    // Frames taken per stream in one pop; kept to spare the render thread an allocation.
    std::vector<std::size_t> _taken;
};

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::frame_buffer_t::push(video_frame_t frame) {
    std::unique_lock lock(_mutex);
    // The time checks come after this wait, so even a frame that will be dropped first waits for
    // room.
    _condition.wait(lock, [this] { return _shut_down || !_frames.full(); });
    if (_shut_down)
        return false;
    const auto time = frame->absolute_time();
    if (!time) {
        // Unlocked first, so that logging does not hold up the popper.
        lock.unlock();
        video_merge_detail::log_dropped_without_time();
        return true;
    }
    // Strictly rising times keep each span longer than zero: after a frame at 40 ms, another at 40
    // ms is dropped just like one at 30 ms.
    if (_head && *time <= *_head) {
        lock.unlock();
        video_merge_detail::log_dropped_older_than_head();
        return true;
    }
    _head = time;
    _frames.push_back(std::move(frame));
    // Traced while still locked, since the popper could otherwise take away the front frame read
    // here.
    TRACE2(boost::format("time %s(%.3f) size %s") % video_merge_detail::time_text(time) %
           std::chrono::duration<double>(*time - time_of(_frames.front())).count() % _frames.size());
    lock.unlock();
    _condition.notify_one();
    return true;
}

// Shared end of both pops; the caller must hold the lock. On success it is released before the
// pusher is woken, so the pusher does not wake only to wait for the mutex.
template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::video_frame_t>
video_stream_merger_t<texture_reference_t>::frame_buffer_t::take(std::unique_lock<std::mutex>& lock) {
    // Shutdown is tested first, so frames still queued are not handed out. The lock stays with the
    // caller here, whose unique_lock releases it on return.
    if (_shut_down || _frames.empty())
        return std::nullopt;
    std::optional<video_frame_t> frame(std::move(_frames.front()));
    _frames.pop_front();
    lock.unlock();
    _condition.notify_one();
    return frame;
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::video_frame_t>
video_stream_merger_t<texture_reference_t>::frame_buffer_t::pop() {
    std::unique_lock lock(_mutex);
    _condition.wait(lock, [this] { return _shut_down || !_frames.empty(); });
    return take(lock);
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::video_frame_t>
video_stream_merger_t<texture_reference_t>::frame_buffer_t::try_pop() {
    std::unique_lock lock(_mutex);
    return take(lock);
}

template <class texture_reference_t>
void video_stream_merger_t<texture_reference_t>::frame_buffer_t::shutdown() {
    {
        std::lock_guard lock(_mutex);
        // Set under the mutex: otherwise a waiter that has just tested its condition but is not
        // yet asleep could miss the notification and wait on.
        _shut_down = true;
    }
    // Every waiter: a pusher blocked on a full input must not stay behind.
    _condition.notify_all();
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::system_time_t>
video_stream_merger_t<texture_reference_t>::frame_buffer_t::head() const {
    std::lock_guard lock(_mutex);
    return _head;
}

template <class texture_reference_t>
std::size_t video_stream_merger_t<texture_reference_t>::frame_buffer_t::size() const {
    std::lock_guard lock(_mutex);
    return _frames.size();
}

template <class texture_reference_t>
video_stream_merger_t<texture_reference_t>::video_stream_merger_t(std::size_t num_streams,
                                                                  std::size_t buffer_size)
    : _last_frames(num_streams), _next_frames(num_streams), _taken(num_streams) {
    // An input of no room would hold its pusher for good.
    if (buffer_size == 0)
        throw std::invalid_argument("video stream merger: buffer size 0");
    _stream_buffers.reserve(num_streams);
    for (std::size_t i = 0; i < num_streams; ++i)
        _stream_buffers.push_back(std::make_unique<frame_buffer_t>(buffer_size));
    TRACE2(boost::format("streams %s") % num_streams);
}

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::push(std::size_t stream, video_frame_t frame) {
    // Refused before it reaches the input, which reads the frame's time without testing the
    // pointer. An unknown stream number makes at() throw std::out_of_range.
    if (!frame)
        throw std::invalid_argument("video stream merger: no frame");
    return _stream_buffers.at(stream)->push(std::move(frame));
}

template <class texture_reference_t>
void video_stream_merger_t<texture_reference_t>::shutdown(std::size_t stream) {
    TRACE2(boost::format("stream %s") % stream);
    _stream_buffers.at(stream)->shutdown();
}

template <class texture_reference_t> void video_stream_merger_t<texture_reference_t>::shutdown() {
    TRACE2("");
    for (auto& buffer : _stream_buffers)
        buffer->shutdown();
}

template <class texture_reference_t>
std::vector<std::optional<typename video_stream_merger_t<texture_reference_t>::system_time_t>>
video_stream_merger_t<texture_reference_t>::heads() const {
    std::vector<std::optional<system_time_t>> result(num_streams());
    // A following frame must have come through the input, so past this test each input has a
    // newest time.
    if (std::any_of(_next_frames.begin(), _next_frames.end(), [](const auto& frame) { return !frame; }))
        return result;
    // Each input is locked separately while the decoders may go on pushing, so the times are not a
    // snapshot of one moment.
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = _stream_buffers[i]->head();
    return result;
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::system_time_t>
video_stream_merger_t<texture_reference_t>::head() const {
    std::optional<system_time_t> latest;
    // Without streams the loop does not run and the answer is absent too.
    for (const auto& time : heads()) {
        if (!time)
            return std::nullopt;
        if (!latest || *time > *latest)
            latest = time;
    }
    return latest;
}

template <class texture_reference_t>
typename video_stream_merger_t<texture_reference_t>::interval_t
video_stream_merger_t<texture_reference_t>::interval(std::size_t i) const {
    // Callers that dump or collect spans rely on all pairs being filled; a null frame would
    // otherwise be dereferenced below.
    if (!is_ready(i))
        throw std::runtime_error("stream not ready");
    return {time_of(_last_frames[i]), time_of(_next_frames[i])};
}

template <class texture_reference_t>
std::vector<typename video_stream_merger_t<texture_reference_t>::interval_t>
video_stream_merger_t<texture_reference_t>::intervals() const {
    std::vector<interval_t> result;
    result.reserve(num_streams());
    for (std::size_t i = 0; i < num_streams(); ++i)
        result.push_back(interval(i));
    return result;
}

// Intersects the spans by taking the latest start and the earliest end. Disjoint spans give a
// reversed result, not an absent one: 0-40 ms and 50-90 ms yield start 50, end 40, so the caller
// must compare the two.
template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::interval_t>
video_stream_merger_t<texture_reference_t>::common_interval() const {
    if (num_streams() == 0)
        return std::nullopt;
    std::optional<interval_t> common;
    for (std::size_t i = 0; i < num_streams(); ++i) {
        if (!is_ready(i))
            return std::nullopt;
        const auto span = interval(i);
        if (!common)
            common = span;
        common->start = std::max(common->start, span.start);
        common->end = std::min(common->end, span.end);
    }
    return common;
}

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::contains(std::size_t i, system_time_t t) const {
    // The end is excluded, because at the following frame's time that frame is the current one: a
    // pair at 0 and 40 ms holds 39 but not 40.
    return is_ready(i) && time_of(_last_frames[i]) <= t && t < time_of(_next_frames[i]);
}

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::contains(system_time_t t) const {
    for (std::size_t i = 0; i < num_streams(); ++i) {
        if (!contains(i, t))
            return false;
    }
    return true;
}

// Picks the stream whose following frame is earliest, that is, whose span ends first; on a tie the
// lowest index wins. All pairs must be filled, and there must be at least one stream for the index
// to be usable.
template <class texture_reference_t>
std::size_t video_stream_merger_t<texture_reference_t>::oldest_stream() const {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < num_streams(); ++i) {
        if (time_of(_next_frames[i]) < time_of(_next_frames[oldest]))
            oldest = i;
    }
    return oldest;
}

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::pop_from(std::size_t i, bool block) {
    TRACE2(boost::format("stream %s/%s") % i % num_streams());
    auto& buffer = *_stream_buffers.at(i);
    // The blocking form returns empty only on shutdown, the other also when no frame is queued.
    auto frame = block ? buffer.pop() : buffer.try_pop();
    if (frame && (*frame)->absolute_time()) {
        // The following frame becomes the current one and the new frame takes its place, in this
        // order so that neither is lost. On failure the pair is left untouched, and the stream can
        // still be shown.
        _last_frames[i] = std::move(_next_frames[i]);
        _next_frames[i] = std::move(*frame);
        TRACE2(boost::format("got frame from stream %s/%s(n:%s): ntp %s rtp %s") % i % num_streams() %
               buffer.size() % video_merge_detail::time_text(_next_frames[i]->absolute_time()) %
               optional_text(_next_frames[i]->rtp_time()));
        return true;
    }
    TRACE2(boost::format("stream %s/%s: %s") % i % num_streams() %
           (frame ? "no absolute time" : "source exhausted or not ready"));
    return false;
}

template <class texture_reference_t>
bool video_stream_merger_t<texture_reference_t>::wait_until_ready(bool block) {
    if (_ready)
        return true;
    // An empty pair takes two pops: the first frame lands in the following slot, the second moves
    // it to the current one. On failure the frames already taken stay in place, so a later call
    // resumes from there. Streams are filled in order, so a non-blocking call stops at the first
    // one that lacks a frame.
    for (std::size_t i = 0; i < num_streams(); ++i) {
        while (!is_ready(i)) {
            if (!pop_from(i, block))
                return false;
        }
    }
    TRACE2("ready");
    _ready = true;
    return true;
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::merged_frame_t>
video_stream_merger_t<texture_reference_t>::pop(std::chrono::microseconds step, bool block, offset_t offset) {
    TRACE2(boost::format("step %.3f block %s") % std::chrono::duration<double>(step).count() %
           bool_text(block));
    // The clock is set only by a successful first set, so failed starts come back to pop_init, and
    // the step and offset have no effect until then.
    if (!_last_time)
        return pop_init(block);
    return pop_continue(step, block, offset);
}

template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::merged_frame_t>
video_stream_merger_t<texture_reference_t>::pop_init(bool block) {
    TRACE2(boost::format("block %s") % bool_text(block));
    // Without streams there is nothing to line up, and no stream to wait on.
    if (!wait_until_ready(block) || num_streams() == 0)
        return std::nullopt;
    for (;;) {
        const auto common = common_interval();
        // Touching spans do not count: 0-40 and 40-80 ms give start 40, end 40. The first stream
        // is then advanced, and if its next span is 40-80 the overlap is 40-80.
        if (common && common->start < common->end) {
            // The middle keeps the start away from both edges: spans 0-40 and 30-70 ms overlap in
            // 30-40, so the clock starts at 35 and every current frame is at or before it.
            _last_time = common->start + (common->end - common->start) / 2;
            _last_out_time = _last_time;
            return merged_frame_t{_last_frames, *_last_time};
        }
        // Only moving the earliest end forward can create an overlap; advancing another stream
        // would move its start later and leave that end where it is.
        const auto oldest = oldest_stream();
        TRACE2(boost::format("waiting for overlap: %s") %
               debug_dump_intervals(time_of(_last_frames[oldest])));
        // The pairs keep what has been reached, so the next call goes on looking from here.
        if (!pop_from(oldest, block)) {
            TRACE2("exhausted");
            return std::nullopt;
        }
    }
}

// Advances the clock by the full step even when no stream has a new frame, so playback time does
// not depend on arrivals. The first set ignored the offset, so output stands still until the clock
// has gained it: from 35 ms with step 16 and offset 50, the next three sets stay at 35, as 83 - 50
// = 33, and the fourth is at 49.
template <class texture_reference_t>
std::optional<typename video_stream_merger_t<texture_reference_t>::merged_frame_t>
video_stream_merger_t<texture_reference_t>::pop_continue(std::chrono::microseconds step, bool block,
                                                         offset_t offset) {
    *_last_time += step;
    TRACE2(boost::format("last time: %s head: %s") % video_merge_detail::time_text(_last_time) %
           video_merge_detail::time_text(head()));
    // Output times never go backwards, however the offset moves.
    const auto t = std::max(*_last_out_time, *_last_time - offset);
    _last_out_time = t;
    std::fill(_taken.begin(), _taken.end(), 0);
    // With output at 90 ms and pairs 0-40 and 60-100, the first stream is popped until its
    // following frame is later than 90, while the second stays. One call can thus pass over
    // several frames of a slow-shown stream.
    while (!contains(t)) {
        const auto oldest = oldest_stream();
        // Popping moves only forward, so it could not bring back an earlier frame when the current
        // one is already later than the output time.
        if (time_of(_last_frames[oldest]) > t) {
            TRACE2(boost::format("no frame, backward: %s, intervals: %s") % "true" % debug_dump_intervals(t));
            break;
        }
        // An input that has nothing to give ends the search for all streams in this call. The loop
        // resumes at the next pop, with a later or equal output time.
        if (!pop_from(oldest, block)) {
            TRACE2(boost::format("no frame, backward: %s, intervals: %s") % "false" %
                   debug_dump_intervals(t));
            break;
        }
        // Counts frames taken, not frames skipped: three taken means two were passed over and the
        // third step reached the current frame.
        ++_taken[oldest];
        TRACE2(boost::format("popped from: %s, intervals: %s") % oldest % debug_dump_intervals(t));
    }
    const auto step_ms = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
    for (std::size_t i = 0; i < num_streams(); ++i) {
        if (_taken[i] == 0)
            TRACE2(boost::format("delta %sms did not advance stream %s") % step_ms % i);
        else if (_taken[i] > 1)
            TRACE2(boost::format("delta %sms skipped %s in stream %s") % step_ms % (_taken[i] - 1) % i);
    }
    TRACE2(boost::format("got frame, intervals: %s") % debug_dump_intervals(t));
    // Returned even after an early break, so once the first set exists every pop yields one. A
    // stream without new frames repeats its current frame, which may have ended before t.
    return merged_frame_t{_last_frames, t};
}

// Needs every pair filled, since intervals() throws for a stream that is not ready; its callers
// run after wait_until_ready.
template <class texture_reference_t>
std::string video_stream_merger_t<texture_reference_t>::debug_dump_intervals(system_time_t reference) const {
    return video_merge_detail::intervals_text(intervals(), reference);
}

// Includers use the instantiation in the source file for this type; the definitions above remain
// available for other texture references.
extern template class video_stream_merger_t<VkDescriptorImageInfo>;

} // namespace korvane
