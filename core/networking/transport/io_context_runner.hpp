#pragma once

// One I/O context run by a fixed number of threads until the runner is stopped. A handler's
// exception is logged and the thread runs the context again.
//
// The context and its work guard are shared with the threads, so a runner may be stopped or
// destroyed on one of its own threads: it then stops the context and leaves its threads to end on
// their own instead of joining itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace korvane {

class io_context_runner_t {
public:
    struct config_t {
        std::uint64_t threads = 1;
        bool keep_running = true;
        // What the destructor passes to stop.
        bool graceful_stop = false;
    };

    explicit io_context_runner_t(config_t config);
    io_context_runner_t(std::uint64_t threads, bool keep_running);
    io_context_runner_t(const io_context_runner_t&) = delete;
    io_context_runner_t& operator=(const io_context_runner_t&) = delete;
    ~io_context_runner_t();

    boost::asio::io_context& io_context();

    // The body of each thread.
    void run();

    // Graceful: run until no work is left; otherwise abandon queued handlers. Once only.
    void stop(bool graceful);
    void unblock(bool graceful);
    void wait();

private:
    using work_guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    struct state_t {
        explicit state_t(std::uint64_t threads);
        boost::asio::io_context context;
        std::optional<work_guard_t> work_guard;
    };

    void run_shared(std::shared_ptr<state_t> state, bool keep_running);
    bool on_own_thread() const;

    config_t config;
    std::shared_ptr<state_t> state;
    std::vector<std::thread> threads;
    bool stopped = false;
};

} // namespace korvane
