/*
 * One state field, guarded by the caller's lock, carries the shutdown: join moves it from running
 * to joining and sleeps, then check_exit or ended moves it to exited and wakes the sleeper. It
 * never moves back, so one object serves one loop.
 */
#include "networking/transport/joiner.hpp"

#include <utility>

#include "utils/trace.hpp"

namespace korvane {

joiner_t::joiner_t(std::function<void()> stop_function_) : stop_function(std::move(stop_function_)) {
    TRACE2("construct");
}

joiner_t::~joiner_t() {
    TRACE2("destruct");
}

void joiner_t::join(std::unique_lock<std::mutex>& lock) {
    TRACE2("joining");
    if (state == running) {
        if (stop_function)
            stop_function();
        // The stop function may have found the loop gone already and called ended.
        if (state == running)
            state = joining;
        // Waiting releases the lock, which lets the loop take it and reach check_exit.
        condition.wait(lock, [this] { return state == exited; });
    }
    TRACE2("joined");
}

bool joiner_t::check_exit(std::unique_lock<std::mutex>& lock) {
    if (state == joining) {
        TRACE2("exiting");
        state = exited;
        condition.notify_all();
    }
    // Also true after ended, when the state is already exited.
    return state != running;
}

void joiner_t::ended(std::unique_lock<std::mutex>& lock) {
    if (state != exited) {
        TRACE2("ended");
        state = exited;
        condition.notify_all();
    }
}

} // namespace korvane
