#pragma once

// Occupies every thread of the process-wide task queue until released: background work queued
// meanwhile runs only after what the test does next, and work that must not need the queue shows
// it does not.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>

#include "utils/global_task_queue.hpp"

namespace korvane::test {

class task_queue_hold_t {
public:
    task_queue_hold_t() {
        // As many as the queue has threads.
        const unsigned threads = korvane::global_task_queue_threads();
        unfinished = threads;
        for (unsigned i = 0; i < threads; ++i)
            boost::asio::post(korvane::global_task_queue(), [this] {
                std::unique_lock lock(mutex);
                ++held;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
                --unfinished;
                changed.notify_all();
            });
        std::unique_lock lock(mutex);
        all_held = changed.wait_for(lock, std::chrono::seconds(20), [&] { return held == threads; });
    }
    // The tasks refer to this object: wait until every one has run and left.
    ~task_queue_hold_t() {
        release();
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return unfinished == 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    bool all_held = false;

private:
    std::mutex mutex;
    std::condition_variable changed;
    unsigned held = 0;
    unsigned unfinished = 0;
    bool released = false;
};

} // namespace korvane::test
