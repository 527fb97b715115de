#pragma once

// A once-only shutdown handshake between an owner's destructor and the asynchronous loop the owner
// keeps running. The destructor calls `join`, which asks the loop to stop and waits until the loop
// confirms it schedules nothing further: through `check_exit` on its next turn, or through `ended`
// when the loop stops any other way (an error, an exception, its context stopped).
//
// Both sides call with the owner's mutex held; `join` waits on that mutex. The stop function runs
// under it too: it must not take it again nor wait for the loop.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korvane {

class joiner_t {
public:
    explicit joiner_t(std::function<void()> stop_function);
    joiner_t(const joiner_t&) = delete;
    joiner_t& operator=(const joiner_t&) = delete;
    ~joiner_t();

    // Calls the stop function once and waits until the loop has exited; later calls return at once.
    void join(std::unique_lock<std::mutex>& lock);
    // Each turn of the loop: true when the loop must end without scheduling another turn.
    bool check_exit(std::unique_lock<std::mutex>& lock);
    // The loop has ended without reaching check_exit; join no longer waits for it.
    void ended(std::unique_lock<std::mutex>& lock);

private:
    enum : std::int32_t { running = 0, joining = 1, exited = 2 };

    std::function<void()> stop_function;
    std::condition_variable condition;
    std::int32_t state = running;
};

} // namespace korvane
