#pragma once

// Runs only the last of a quick succession of actions: each run replaces the pending action,
// which runs on the main queue once the delay has passed without another run. Main thread only.

#include "platform/dispatch/main_queue.hpp"

#include <functional>

class Debouncer {
public:
    Debouncer(platform::main_queue_t& queue, platform::main_queue_t::duration_t delay)
        : _queue(queue), _delay(delay) {}
    ~Debouncer() { _work_item.cancel(); }
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void run(std::function<void()> action) {
        _work_item.cancel();
        _work_item = _queue.after(_delay, std::move(action));
    }
    platform::main_queue_t::duration_t delay() const { return _delay; }

private:
    platform::main_queue_t& _queue;
    platform::main_queue_t::duration_t _delay;
    platform::main_queue_t::scheduled_t _work_item;
};
