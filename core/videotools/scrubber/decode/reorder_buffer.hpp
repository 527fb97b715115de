#pragma once

// Restores presentation order: frames wait, ordered by start, until the earliest one starts where
// the last one handed out ended.

#include <boost/format.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "utils/pts_interval.hpp"
#include "utils/trace.hpp"

namespace korvane {

// `frame_t`: anything with a `segment_interval()`.
template <class frame_t> class reorder_buffer_t {
public:
    using entry_t = std::unique_ptr<frame_t>;

    // Frames waiting past this many with none matching the head: the head has gone missing.
    static constexpr std::size_t max_unmatched = 16;

    // Frames with equal starts (a muxer's fault) are all kept, in the order they came.
    void push(entry_t frame) {
        std::lock_guard lock(_mutex);
        if (!_head)
            _head = frame->segment_interval().pts;
        const auto interval = frame->segment_interval();
        _buffer.insert(std::move(frame));
        trace(interval);
    }

    bool ready() const {
        std::lock_guard lock(_mutex);
        return !_buffer.empty() && _head && (*_buffer.begin())->segment_interval().pts == *_head;
    }

    // Requires ready(); the head moves to the end of the frame handed out.
    entry_t pop() {
        std::lock_guard lock(_mutex);
        if (!ready())
            throw std::logic_error("reorder buffer popped while not ready");
        auto node = _buffer.extract(_buffer.begin());
        entry_t frame = std::move(node.value());
        const auto& interval = frame->segment_interval();
        _head = interval.pts + interval.duration;
        trace(interval);
        return frame;
    }

    // Gives up on the frame the head expects: the earliest buffered frame becomes the head.
    void resync() {
        std::lock_guard lock(_mutex);
        if (!_buffer.empty()) {
            TRACE2(boost::format("resync head %s to %s") % (_head ? std::to_string(*_head) : "none") %
                   (*_buffer.begin())->segment_interval().pts);
            _head = (*_buffer.begin())->segment_interval().pts;
        }
    }

    void clear() {
        std::lock_guard lock(_mutex);
        _buffer.clear();
        _head.reset();
    }

    std::size_t size() const {
        std::lock_guard lock(_mutex);
        return _buffer.size();
    }
    bool empty() const { return size() == 0; }
    std::optional<std::int64_t> head() const {
        std::lock_guard lock(_mutex);
        return _head;
    }

private:
    struct frame_order_t {
        bool operator()(const entry_t& a, const entry_t& b) const {
            return a->segment_interval().pts < b->segment_interval().pts;
        }
    };

    void trace(const pts_interval_t& interval) const {
        TRACE2(boost::format("interval: %s head: %s size: %i ready: %s") % interval %
               (_head ? std::to_string(*_head) : "none") % _buffer.size() % (ready() ? "yes" : "no"));
    }

    // Recursive: pop and trace ask ready() while holding it.
    mutable std::recursive_mutex _mutex;
    std::optional<std::int64_t> _head;
    std::multiset<entry_t, frame_order_t> _buffer;
};

// The next frame in presentation order. `feed` submits one access unit and is false when the
// source has none now; then `drain` takes what the decoder still holds. A head that never comes
// (a gap, a dry source or too many frames waiting) is given up for the earliest frame. Returns
// the frame and how many units were fed for it.
template <class frame_t>
std::pair<std::unique_ptr<frame_t>, std::size_t> next_in_order(reorder_buffer_t<frame_t>& buffer,
                                                               const std::function<bool()>& feed,
                                                               const std::function<void()>& drain) {
    std::size_t fed = 0;
    while (!buffer.ready()) {
        if (buffer.size() >= reorder_buffer_t<frame_t>::max_unmatched) {
            buffer.resync();
            continue;
        }
        if (feed()) {
            ++fed;
            continue;
        }
        TRACE2_FREE("decoder failed");
        drain();
        if (!buffer.empty() && !buffer.ready())
            buffer.resync();
        break;
    }
    if (buffer.empty()) {
        TRACE2_FREE("reorder empty");
        return {nullptr, fed};
    }
    if (!buffer.ready()) {
        TRACE2_FREE("reorder buffer not empty and not ready");
        return {nullptr, fed};
    }
    return {buffer.pop(), fed};
}

} // namespace korvane
