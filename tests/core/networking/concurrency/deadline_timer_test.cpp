/*
 * Checks the deadline timer's rules for arming, cancelling and destruction against a runner with a
 * single thread. Functions run on that thread, and promises tell the test thread how far they have
 * got. To show that something did not run, a test first calls drain, which waits for a further
 * timer on the same thread, so completions queued before it have had their turn.
 */
#include "networking/transport/deadline_timer.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include "networking/transport/io_context_runner.hpp"

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;
using korvane::deadline_timer_t;
using korvane::io_context_runner_t;

namespace {

struct DeadlineTimer : testing::Test {
    io_context_runner_t runner{1, true};
    boost::asio::any_io_executor executor() { return runner.io_context().get_executor(); }

    // Returns once everything the single runner thread had queued before has run.
    void drain(boost::posix_time::time_duration after = milliseconds(0)) {
        // Declared before the barrier and so destroyed after it: wait can return while set_value
        // is still running, and the barrier's destructor waits for that function to finish.
        std::promise<void> reached;
        deadline_timer_t barrier(executor());
        barrier.execute_after(after, [&] { reached.set_value(); });
        reached.get_future().wait();
    }
};

} // namespace

TEST_F(DeadlineTimer, OnlyTheLastArmingRuns) {
    std::atomic<int> first{0};
    std::promise<void> second;
    deadline_timer_t timer(executor());
    timer.execute_after(milliseconds(1000), [&] { ++first; });
    timer.execute_after(milliseconds(10), [&] { second.set_value(); });
    second.get_future().wait();
    // Lets the aborted first wait complete, so a completion that ran its function despite the
    // abort would be counted.
    drain();
    EXPECT_EQ(first, 0);
}

TEST_F(DeadlineTimer, CancelAndDestructionRunNothing) {
    std::atomic<int> ran{0};
    // Each pending function holds a copy, so a count back at 1 shows that both were freed.
    auto sentinel = std::make_shared<int>(0);
    {
        // Delays far beyond the test, so that cancel and destruction surely come first however
        // slowly this thread runs; a wait they failed to end would still hold its function.
        deadline_timer_t cancelled(executor());
        cancelled.execute_after(boost::posix_time::minutes(10), [&, sentinel] { ++ran; });
        cancelled.cancel();
        deadline_timer_t destroyed(executor());
        destroyed.execute_after(boost::posix_time::minutes(10), [&, sentinel] { ++ran; });
    }
    drain();
    EXPECT_EQ(ran, 0);
    // The aborted waits have completed and freed the cores with their functions.
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST_F(DeadlineTimer, DestructorOnAnotherThreadWaitsForTheRunningFunction) {
    for (int round = 0; round < 30; ++round) {
        auto timer = std::make_unique<deadline_timer_t>(executor());
        std::promise<void> entered;
        std::atomic<bool> destroyed{false};
        std::atomic<bool> returned{false};
        timer->execute_after(milliseconds(0), [&] {
            entered.set_value();
            // A destructor that did not wait would return meanwhile.
            const auto until = std::chrono::steady_clock::now() + 2ms;
            while (!destroyed && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            EXPECT_FALSE(destroyed);
            returned = true;
        });
        // Destruction must not begin before the function has; otherwise it could cancel the wait
        // and nothing would run.
        entered.get_future().wait();
        timer.reset();
        destroyed = true;
        EXPECT_TRUE(returned);
    }
}

TEST_F(DeadlineTimer, FunctionMayDestroyItsOwnTimer) {
    for (int round = 0; round < 30; ++round) {
        auto timer = std::make_unique<deadline_timer_t>(executor());
        std::promise<void> done;
        timer->execute_after(milliseconds(0), [&] {
            // Runs on the runner's thread inside the function, so a destructor that waited here
            // would wait for itself. The function object has to outlive the timer, as it still
            // uses done.
            timer.reset();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(timer, nullptr);
    }
}

TEST_F(DeadlineTimer, ZeroDelayRunsOnTheNextTurn) {
    std::promise<bool> ran_inside;
    bool arming = false;
    deadline_timer_t timer(executor());
    // Arming on the runner's own thread makes a plain bool enough and exposes an inline call,
    // which would see arming still true.
    boost::asio::post(runner.io_context(), [&] {
        arming = true;
        timer.execute_after(milliseconds(0), [&] { ran_inside.set_value(arming); });
        arming = false;
    });
    EXPECT_FALSE(ran_inside.get_future().get());
}

TEST_F(DeadlineTimer, FunctionMayReArmItsOwnTimer) {
    deadline_timer_t timer(executor());
    std::atomic<int> calls{0};
    std::promise<void> third;
    // Captures itself by reference to pass itself on: calls 1 and 2 arm the timer again from
    // inside the function, and call 3 ends the chain.
    std::function<void()> again = [&] {
        if (++calls == 3)
            third.set_value();
        else
            timer.execute_after(milliseconds(1), again);
    };
    timer.execute_after(milliseconds(1), again);
    third.get_future().wait();
}
