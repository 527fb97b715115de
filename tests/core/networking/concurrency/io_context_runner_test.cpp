/*
 * Drives an io_context_runner_t through handlers posted to its context and checks what runs, what
 * is dropped and what reaches stderr when a handler throws, when the runner is stopped and when it
 * is destroyed. The runner gets a thread count and a flag that decides whether its threads go on
 * after an error; a config_t adds whether the stop is graceful. Promises order the test thread
 * against the runner's threads, and plain flags are read only once the handler that writes them
 * can no longer be running.
 */
#include "networking/transport/io_context_runner.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "utils/trace.hpp"

using namespace std::chrono_literals;
using korvane::io_context_runner_t;

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Gives up after 10 seconds, so a context that never stops cannot hold the calling handler for
// good.
void wait_until_stopped(boost::asio::io_context& context) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!context.stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

} // namespace

TEST(IoContextRunner, HandlerExceptionIsLoggedAndRunningGoesOn) {
    io_context_runner_t runner(1, true);
    testing::internal::CaptureStderr();
    boost::asio::post(runner.io_context(), [] { throw std::runtime_error("boom"); });
    std::promise<void> later;
    boost::asio::post(runner.io_context(), [&] { later.set_value(); });
    // The single thread takes handlers in the order posted, so once this one has run, the throw
    // before it has been dealt with and the capture can be read.
    later.get_future().wait();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "running io context failed: boom\n"), 1u) << err;
    // One newline in the whole capture means that nothing besides the expected message was logged.
    EXPECT_EQ(count(err, "\n"), 1u) << err;
}

TEST(IoContextRunner, RunnerWithoutKeepRunningEndsItsThreadAfterAnError) {
    io_context_runner_t runner(1, false);
    std::promise<void> thrown;
    bool later_ran = false;
    testing::internal::CaptureStderr();
    boost::asio::post(runner.io_context(), [&] {
        // Set before the throw, so the test thread only learns that the handler has begun; the
        // stop may arrive while the error is still being handled.
        thrown.set_value();
        throw std::runtime_error("boom");
    });
    boost::asio::post(runner.io_context(), [&] { later_ran = true; });
    thrown.get_future().wait();
    // A graceful stop would run the later handler if the thread were still running the context.
    runner.stop(true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(count(err, "running io context failed: boom\n"), 1u) << err;
    EXPECT_EQ(count(err, "runner had error\n"), 1u) << err;
}

TEST(IoContextRunner, StopWaitsForTheRunningHandlerAndAbandonsQueuedOnes) {
    io_context_runner_t runner(1, true);
    std::promise<void> entered;
    std::atomic<bool> first_done{false};
    bool queued_ran = false;
    boost::asio::post(runner.io_context(), [&] {
        entered.set_value();
        // Holding the only thread until the stop shows on the context ensures that stop(false)
        // finds this handler running and the second one still queued.
        wait_until_stopped(runner.io_context());
        first_done = true;
    });
    boost::asio::post(runner.io_context(), [&] { queued_ran = true; });
    entered.get_future().wait();
    runner.stop(false);
    // True right after stop only if stop waited for the handler to finish.
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(queued_ran);
}

TEST(IoContextRunner, GracefulStopRunsQueuedWorkAndPendingOperations) {
    io_context_runner_t runner(2, true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        boost::asio::post(runner.io_context(), [&] { ++ran; });
    // The wait is an outstanding operation, not a queued handler. If the stop cancelled it, the
    // error branch would leave the count at 5 instead of 5 + 1 = 6.
    boost::asio::steady_timer timer(runner.io_context(), 20ms);
    timer.async_wait([&](const boost::system::error_code& error) {
        if (!error)
            ++ran;
    });
    runner.stop(true);
    EXPECT_EQ(ran, 6);
}

TEST(IoContextRunner, ZeroThreadsRunNothingUntilTheOwnerRuns) {
    io_context_runner_t runner(0, true);
    bool ran = false;
    boost::asio::post(runner.io_context(), [&] { ran = true; });
    EXPECT_FALSE(ran);
    // With no threads of its own, the runner leaves the work to the caller: poll runs the ready
    // handlers on this thread and returns without blocking.
    runner.io_context().poll();
    EXPECT_TRUE(ran);
    runner.stop(false);
}

TEST(IoContextRunner, SecondStopDoesAndTracesNothing) {
    trace2::set_flags({"io_context_runner", "", 0xffffffffu, 0, 0xffffffffu}, true);
    testing::internal::CaptureStderr();
    {
        // The inner block ends the runner's life within the capture, so the counts of one below
        // cover both stops and the destructor.
        io_context_runner_t runner(1, true);
        runner.stop(false);
        runner.stop(false);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The same filter is switched off again, so later tests in this process do not trace.
    trace2::set_flags({"io_context_runner", "", 0xffffffffu, 0, 0xffffffffu}, false);
    EXPECT_EQ(
        count(err, "korvane::io_context_runner_t::io_context_runner_t: iocontext runner with context 0x"), 1u)
        << err;
    EXPECT_EQ(count(err, "korvane::io_context_runner_t::stop: stopping\n"), 1u) << err;
    EXPECT_EQ(count(err, "korvane::io_context_runner_t::stop: stopped\n"), 1u) << err;
    EXPECT_EQ(count(err, "entering runloop\n"), 1u) << err;
    EXPECT_EQ(count(err, "leaving runloop\n"), 1u) << err;
}

TEST(IoContextRunner, RunnerReleasedOnItsOwnThreadEndsCleanly) {
    struct case_t {
        const char* name;
        std::uint64_t threads;
        bool graceful;
        bool stop_only; // stop inside the handler, destroy outside
    };
    const std::vector<case_t> cases = {
        {"destroy, one thread", 1, false, false},
        {"destroy, two threads", 2, false, false},
        {"destroy graceful", 2, true, false},
        {"stop inside", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The interleaving of the threads differs from run to run, hence many rounds per case.
        for (int round = 0; round < 50; ++round) {
            auto runner = std::make_unique<io_context_runner_t>(
                io_context_runner_t::config_t{c.threads, true, c.graceful});
            // Taken while the runner pointer is still set, because the handler below may reset it
            // at any time after it is let go.
            auto& context = runner->io_context();
            std::promise<void> returned;
            std::promise<void> posted;
            auto all_posted = posted.get_future();
            std::promise<void> context_gone;
            auto gone = context_gone.get_future();
            // A shared_ptr runs its deleter even for a null pointer, so the promise is fulfilled
            // when the last owner of the token goes. The token is moved into a handler below,
            // which makes that the end of the handler.
            std::shared_ptr<void> token(nullptr, [&](void*) { context_gone.set_value(); });
            // Another handler keeps the second thread busy while the first one releases the runner.
            boost::asio::post(context, [] {});
            boost::asio::post(context, [&, c] {
                // Keeps the runner, and with it the context, alive until the test thread has made
                // its last post.
                all_posted.wait();
                if (c.stop_only)
                    runner->stop(c.graceful);
                else
                    runner.reset();
                returned.set_value();
            });
            // Carried until the context is destroyed (or run, when the stop is graceful).
            boost::asio::post(context, [token = std::move(token)] {});
            posted.set_value();
            returned.get_future().wait();
            // Destroys the runner here in the stop-only case; in the others the handler has
            // already emptied the pointer and this does nothing.
            runner.reset();
            ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
        }
    }
}
