#pragma once

// A bounded blocking queue: many producers, one consumer. A producer may drop the oldest element
// instead of failing, and an element may be put back at the front past the capacity.
//
// Room means at most `capacity` held elements, so a push may bring the buffer to capacity + 1.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/format.hpp>

#include "utils/trace.hpp"

template <class T> class FIFO_buffer {
public:
    // Absent: wait without limit; zero: do not wait.
    using timeout_t = std::optional<std::chrono::microseconds>;

    explicit FIFO_buffer(std::uint64_t capacity) : _capacity(capacity) {}
    FIFO_buffer(const FIFO_buffer&) = delete;
    FIFO_buffer& operator=(const FIFO_buffer&) = delete;

    // Appends after waiting for room; with `drop_oldest` a failed wait still appends, dropping the
    // front element when the buffer is over the limit. False when the element was not added.
    bool push(T element, timeout_t timeout, bool drop_oldest) {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        const bool room = producer_wait(lock, timeout);
        if (!room && !drop_oldest)
            return false;
        const bool was_empty = _buffer.empty();
        if (!was_empty && drop_oldest && _buffer.size() > _capacity)
            _buffer.pop_front();
        _buffer.push_back(std::move(element));
        TRACE2(boost::format("size: %s") % _buffer.size());
        lock.unlock();
        if (was_empty)
            _not_empty.notify_one();
        return true;
    }

    // Puts the element first, whatever the capacity and the flags.
    bool push_front(T element) {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        const bool was_empty = _buffer.empty();
        _buffer.push_front(std::move(element));
        TRACE2(boost::format("size: %s") % _buffer.size());
        lock.unlock();
        if (was_empty)
            _not_empty.notify_one();
        return true;
    }

    // The front element after waiting for one; empty on time-out, shutdown or done.
    std::optional<T> pop(timeout_t timeout) {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        if (!consumer_wait(lock, timeout))
            return std::nullopt;
        // Leaving the over-capacity state releases a waiting producer. While several wait, every
        // removal releases one more: a released producer that refills the buffer to `capacity`
        // would otherwise leave the others waiting beside free room.
        const bool wake_producer = _buffer.size() > _capacity || _waiting_producers > 0;
        std::optional<T> element(std::move(_buffer.front()));
        _buffer.pop_front();
        TRACE2(boost::format("size: %s") % _buffer.size());
        lock.unlock();
        if (wake_producer)
            _not_full.notify_one();
        return element;
    }

    bool producer_wait(std::unique_lock<std::mutex>& lock, timeout_t timeout) {
        const auto room = [this] { return _buffer.size() <= _capacity; };
        if (timeout) {
            const auto deadline = std::chrono::steady_clock::now() + *timeout;
            ++_waiting_producers;
            _not_full.wait_until(lock, deadline, [&] { return _shutdown || room(); });
            --_waiting_producers;
            return !_shutdown && room();
        }
        for (;;) {
            if (_shutdown)
                return false;
            if (room())
                return true;
            ++_waiting_producers;
            _not_full.wait(lock);
            --_waiting_producers;
        }
    }

    bool consumer_wait(std::unique_lock<std::mutex>& lock, timeout_t timeout) {
        TRACE2("waiting");
        if (timeout) {
            const auto deadline = std::chrono::steady_clock::now() + *timeout;
            _not_empty.wait_until(lock, deadline, [this] { return _shutdown || !_buffer.empty() || _done; });
        } else if (!_shutdown) {
            while (_buffer.empty() && !_done) {
                _not_empty.wait(lock);
                if (_shutdown)
                    break;
            }
        }
        const bool empty = _buffer.empty();
        TRACE2(boost::format{"shutdown %s empty %s"} % _shutdown % empty);
        return !empty;
    }

    // Empties the buffer for good: later pushes fail unless they drop the oldest; every waiter
    // returns.
    void shutdown() {
        TRACE2("");
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            dropped.swap(_buffer);
            _shutdown = true;
        }
        _not_empty.notify_all();
        _not_full.notify_all();
    }

    // Takes elements again after a shutdown or done: for when no producer of the old run is left.
    void reopen() {
        std::lock_guard<std::mutex> lock(_mutex);
        _buffer.clear();
        _shutdown = false;
        _done = false;
    }

    // Empties the buffer; changes no flag and wakes nobody.
    void clear() {
        TRACE2("");
        std::deque<T> dropped;
        std::lock_guard<std::mutex> lock(_mutex);
        dropped.swap(_buffer);
    }

    // No more elements will come: consumers drain what is held, then stop waiting.
    void done() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _not_empty.notify_all();
        _not_full.notify_all();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _buffer.size();
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _not_full;
    std::condition_variable _not_empty;
    std::deque<T> _buffer;
    std::uint64_t _capacity;
    bool _shutdown = false;
    bool _done = false;
    std::size_t _waiting_producers = 0;
};
