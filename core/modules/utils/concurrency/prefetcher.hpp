#pragma once

// Keeps a few results of an asynchronous job ready ahead of a consumer. One job runs at a time and
// hands back exactly one value through its callback; values wait in a bounded ring in arrival
// order. A job starts only while running, with no job in flight and room in the ring, so work never
// runs further ahead than the ring holds.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/circular_buffer.hpp>

#include "utils/trace.hpp"

namespace korvane {

template <class value_t> class prefetcher_t {
public:
    using consumer_t = std::function<void(value_t)>;
    // Must call its consumer exactly once, on any thread; may return before that.
    using job_t = std::function<void(consumer_t)>;

    prefetcher_t(job_t job, std::size_t size) : _job(std::move(job)), _ring(size) {}

    prefetcher_t(const prefetcher_t&) = delete;
    prefetcher_t& operator=(const prefetcher_t&) = delete;

    ~prefetcher_t() { stop(); }

    void start() {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        _running = true;
        tick(lock);
    }

    // On return no job of this prefetcher is in flight. No thread may be waiting in pop_front.
    void stop() {
        TRACE2("");
        std::unique_lock<std::mutex> lock(_mutex);
        _ring.clear();
        _running = false;
        _idle.wait(lock, [this] { return !_busy; });
    }

    // Blocks until a value is ready; taking it makes room for the next job.
    value_t pop_front() {
        std::unique_lock<std::mutex> lock(_mutex);
        _ready.wait(lock, [this] { return !_ring.empty(); });
        value_t value = std::move(_ring.front());
        _ring.pop_front();
        tick(lock);
        return value;
    }

    std::size_t ready_count() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ring.size();
    }

private:
    void tick(std::unique_lock<std::mutex>& lock) {
        if (try_get_job(lock))
            produce();
    }

    // Releases the lock in every case.
    bool try_get_job(std::unique_lock<std::mutex>& lock) {
        const bool granted = _running && !_busy && !_ring.full();
        if (granted) {
            TRACE2("got job");
            _busy = true;
        }
        lock.unlock();
        return granted;
    }

    void produce() {
        TRACE2("");
        _job([this](value_t value) { produced(std::move(value)); });
    }

    // The next job follows at once, on the delivering thread, while the ring has room.
    void produced(value_t value) {
        if (consume(std::move(value))) {
            TRACE2("continuing");
            produce();
        } else {
            TRACE2("not continuing");
        }
    }

    bool consume(value_t value) {
        std::lock_guard<std::mutex> lock(_mutex);
        _ring.push_back(std::move(value));
        _ready.notify_all();
        _busy = _running && !_ring.full();
        if (!_running || _ring.full())
            TRACE2("producer leaving");
        if (!_running) {
            TRACE2("producer notifying");
            _idle.notify_all();
        }
        return _busy;
    }

    mutable std::mutex _mutex;
    std::condition_variable _idle;
    std::condition_variable _ready;
    bool _busy = false;
    bool _running = false;
    job_t _job;
    boost::circular_buffer<value_t> _ring;
};

} // namespace korvane
