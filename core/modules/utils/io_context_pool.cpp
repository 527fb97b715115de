/*
 * Builds the contexts and their threads together and takes them down in a fixed order: release the
 * guards, stop the contexts, join the threads. Each thread shares ownership of its context, which
 * keeps the context alive until its loop ends.
 */
#include "utils/io_context_pool.hpp"

#include <exception>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/log.hpp"

namespace korvane {

namespace {

void run_context(const std::shared_ptr<boost::asio::io_context>& context) {
    // An exception leaves run() without stopping the context, so the loop enters it again and the
    // remaining handlers still get their turn.
    while (!context->stopped()) {
        try {
            context->run();
        } catch (const std::exception& e) {
            log_message(boost::format("ignoring io context exception: %s") % e.what());
        } catch (...) {
            log_message("ignoring io context exception: ??");
        }
    }
}

} // namespace

io_context_pool_t::io_context_pool_t(std::uint64_t size) {
    if (size == 0)
        throw std::runtime_error("io_context_pool_t size is 0");
    contexts.reserve(size);
    threads.reserve(size);
    work_guards.reserve(size);
    try {
        for (std::uint64_t i = 0; i < size; ++i) {
            auto context = std::make_shared<boost::asio::io_context>();
            contexts.push_back(context);
            // Made before the thread starts: without a guard, run() would return for lack of work
            // and mark the context stopped, ending the thread.
            work_guards.push_back(boost::asio::make_work_guard(*context));
            threads.emplace_back([context] { run_context(context); });
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread terminates the process, so the threads already started are joined here.
        stop();
        throw;
    }
}

io_context_pool_t::~io_context_pool_t() {
    stop();
}

boost::asio::io_context& io_context_pool_t::get_io_context() {
    auto& context = *contexts[next];
    // With 3 contexts the calls get 0, 1, 2, then 0 again.
    next = (next + 1) % contexts.size();
    return context;
}

void io_context_pool_t::stop() {
    if (stopped)
        return;
    for (auto& guard : work_guards)
        guard.reset();
    for (auto& context : contexts)
        context->stop();
    for (auto& thread : threads) {
        // A thread never joins itself; it holds its own reference to its context.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
    stopped = true;
}

} // namespace korvane
