/*
 * Checks joiner_t, with which an owner waits for its own asynchronous loop to end before it goes
 * away. The sample owner looper_t arms a timer, and each turn takes the mutex, asks check_exit,
 * and then either arms the next turn or reports the end through ended. A join, from a test or from
 * the looper's destructor, waits for that end, helped by an optional stop function that cancels
 * the timer. Calls to the joiner's methods are made with the owner's mutex locked.
 */
#include "networking/transport/joiner.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "networking/transport/io_context_runner.hpp"
#include "utils/contracts.hpp"
#include "utils/trace.hpp"

using namespace std::chrono_literals;
using korvane::io_context_runner_t;
using korvane::joiner_t;

namespace {

// An owner that keeps a loop of timed turns on an I/O context, the way a monitor pings its server.
struct looper_t {
    enum class end_t { check_exit, error, exception };

    // Without a stop function the joiner receives an empty std::function, and a join has to wait
    // until the current period runs out.
    looper_t(boost::asio::io_context& context, std::chrono::milliseconds period, bool with_stop_function,
             end_t end = end_t::check_exit)
        : period(period), end(end), timer(context), joiner(with_stop_function ? std::function<void()>([this] {
              // Cancelling completes the pending wait at once with an error, which brings on the
              // turn that notices the exit.
              ++stop_calls;
              timer.cancel();
          })
                                                                              : std::function<void()>()) {}

    // Pending waits hold a bare this, so the join must come before any member is destroyed.
    ~looper_t() {
        std::unique_lock<std::mutex> lock(mutex);
        joiner.join(lock);
    }

    void start() {
        std::unique_lock<std::mutex> lock(mutex);
        schedule();
    }

    void schedule() {
        timer.expires_after(period);
        timer.async_wait([this](const boost::system::error_code& error) { on_turn(error); });
    }

    // The error is not examined: a cancelled wait counts as a turn like an expired one, and
    // check_exit decides whether the loop goes on.
    void on_turn(const boost::system::error_code& error) {
        std::unique_lock<std::mutex> lock(mutex);
        ++turns;
        const bool ok = korvane::do_try(
            "looper turn",
            [&] {
                if (joiner.check_exit(lock))
                    return;
                // Turn 1 always schedules normally, so the loop is really running when turn 2 ends
                // it.
                if (end == end_t::error && turns >= 2)
                    return joiner.ended(lock); // the loop gives up and schedules nothing
                if (end == end_t::exception && turns >= 2)
                    throw std::runtime_error("turn failed");
                schedule();
            },
            [&] { joiner.ended(lock); });
        (void)ok;
        // Notified with the mutex still held, so a waiter that sees the new count also finds the
        // turn's work complete.
        turned.notify_all();
    }

    void wait_for_turns(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        turned.wait(lock, [&] { return turns >= n; });
    }

    std::chrono::milliseconds period;
    end_t end;
    std::mutex mutex;
    std::condition_variable turned;
    int turns = 0;
    std::atomic<int> stop_calls{0};
    boost::asio::steady_timer timer;
    // Declared after the timer and the counter, which its stop function uses.
    joiner_t joiner;
};

} // namespace

TEST(Joiner, JoinStopsTheWaitingLoopOnce) {
    io_context_runner_t runner(1, true);
    // The period of 10 seconds is longer than the 5 seconds allowed below, so the join can be in
    // time only if the stop function cut the wait short.
    auto looper = std::make_unique<looper_t>(runner.io_context(), 10s, true);
    looper->start();
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(looper->mutex);
        looper->joiner.join(lock);
        // The cancelled wait made the turn that saw check_exit; nothing is scheduled after it.
        EXPECT_EQ(looper->turns, 1);
        EXPECT_TRUE(looper->joiner.check_exit(lock));
        looper->joiner.join(lock); // returns at once
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(looper->stop_calls, 1);
    looper.reset(); // a third join, from the destructor
}

TEST(Joiner, CheckExitWhileRunningChangesNothing) {
    std::mutex mutex;
    int stops = 0;
    joiner_t joiner([&] { ++stops; });
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(joiner.check_exit(lock));
    EXPECT_FALSE(joiner.check_exit(lock));
    EXPECT_EQ(stops, 0);
}

TEST(Joiner, WithoutStopFunctionJoinWaitsForTheNextRegularTurn) {
    io_context_runner_t runner(1, true);
    auto looper = std::make_unique<looper_t>(runner.io_context(), 5ms, false);
    looper->start();
    looper->wait_for_turns(2);
    // Nothing can cancel the timer here; the destructor's join is released by the next expiry,
    // about 5 ms away at most.
    looper.reset();
}

TEST(Joiner, EveryWayTheLoopEndsReleasesJoin) {
    struct case_t {
        const char* name;
        looper_t::end_t end;
    };
    const std::vector<case_t> cases = {
        {"error", looper_t::end_t::error},
        {"exception", looper_t::end_t::exception},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_context_runner_t runner(1, true);
        testing::internal::CaptureStderr();
        auto looper = std::make_unique<looper_t>(runner.io_context(), 1ms, true, c.end);
        looper->start();
        // A turn keeps the mutex from its count to its end, so seeing two turns means that the
        // second has already reported the loop ended.
        looper->wait_for_turns(2);
        {
            std::unique_lock<std::mutex> lock(looper->mutex);
            EXPECT_TRUE(looper->joiner.check_exit(lock));
            looper->joiner.join(lock); // would wait for a turn that never comes
        }
        // The loop was over before the join, which therefore had nothing to stop.
        EXPECT_EQ(looper->stop_calls, 0);
        looper.reset();
        // Ends the capture and drops the text; what a failing turn logs is not checked here.
        testing::internal::GetCapturedStderr();
    }
}

TEST(Joiner, OwnerMarksTheLoopEndedWhenItsContextStopped) {
    auto runner = std::make_unique<io_context_runner_t>(1, true);
    auto looper = std::make_unique<looper_t>(runner->io_context(), 10s, true);
    looper->start();
    runner->stop(false); // the pending turn is abandoned
    {
        std::unique_lock<std::mutex> lock(looper->mutex);
        // A stopped context runs no further turn, so the owner reports the end in its place;
        // otherwise the join would wait for a turn that cannot come.
        if (runner->io_context().stopped())
            looper->joiner.ended(lock);
        looper->joiner.join(lock);
    }
    EXPECT_EQ(looper->stop_calls, 0);
    // The looper's timer belongs to the runner's context, so the looper goes first.
    looper.reset();
}

TEST(Joiner, JoinRacesTheLoop) {
    io_context_runner_t runner(2, true);
    // With a period of zero the turns follow each other without pause on two threads, and the
    // destructor meets the loop at a different point each round. Returning from every reset is the
    // whole check.
    for (int round = 0; round < 50; ++round) {
        auto looper = std::make_unique<looper_t>(runner.io_context(), 0ms, true);
        looper->start();
        looper.reset();
    }
}
