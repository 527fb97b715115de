#include "networking/transport/io_context_runner.hpp"

#include <exception>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

io_context_runner_t::state_t::state_t(std::uint64_t threads)
    : context(static_cast<int>(threads)), work_guard(boost::asio::make_work_guard(context)) {}

io_context_runner_t::io_context_runner_t(config_t config_)
    : config(config_), state(std::make_shared<state_t>(config_.threads)) {
    TRACE2(boost::format("iocontext runner with context %x") % &state->context);
    threads.reserve(config.threads);
    try {
        for (std::uint64_t i = 0; i < config.threads; ++i)
            threads.emplace_back([this, state = state, keep_running = config.keep_running] {
                run_shared(state, keep_running);
            });
    } catch (...) {
        stop(false);
        throw;
    }
}

io_context_runner_t::io_context_runner_t(std::uint64_t threads_, bool keep_running)
    : io_context_runner_t(config_t{threads_, keep_running, false}) {}

io_context_runner_t::~io_context_runner_t() {
    stop(config.graceful_stop);
}

boost::asio::io_context& io_context_runner_t::io_context() {
    return state->context;
}

void io_context_runner_t::run() {
    run_shared(state, config.keep_running);
}

// Runs on the thread's own reference to the state and reads no member: after a hand-off the
// runner may be gone while its threads still run, and `this` only names it in trace lines.
void io_context_runner_t::run_shared(std::shared_ptr<state_t> state, bool keep_running) {
    TRACE2("entering runloop");
    auto& context = state->context;
    while (!context.stopped()) {
        TRACE2("calling run");
        try {
            do_try(
                "running io context", [&] { context.run(); },
                [keep_running] {
                    if (!keep_running)
                        throw std::runtime_error("runner had error");
                });
        } catch (const std::exception& e) {
            // Only a runner made without keep_running gets here; its thread ends.
            log_message(e.what());
            break;
        }
    }
    TRACE2("leaving runloop");
}

bool io_context_runner_t::on_own_thread() const {
    const auto id = std::this_thread::get_id();
    for (const auto& thread : threads)
        if (thread.get_id() == id)
            return true;
    return false;
}

void io_context_runner_t::stop(bool graceful) {
    if (stopped)
        return;
    TRACE2("stopping");
    unblock(graceful);
    wait();
    TRACE2("stopped");
}

void io_context_runner_t::unblock(bool graceful) {
    state->work_guard.reset();
    if (!graceful)
        state->context.stop();
}

void io_context_runner_t::wait() {
    // On one of its own threads a runner cannot join: the threads keep the state alive and end on
    // their own once the context stops or runs out of work.
    if (on_own_thread()) {
        for (auto& thread : threads)
            if (thread.joinable())
                thread.detach();
    } else {
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }
    stopped = true;
}

} // namespace korvane
