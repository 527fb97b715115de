/*
 * Checks how circuit_breaker_t grants its lock and what stop does to callbacks that are running or
 * come later. Some tests call try_acquire directly, the others go through deliver, which runs a
 * callback only while it holds the granted lock. A stopped breaker is expected to stay stopped, so
 * the tests that repeat build a new one for each round. Those rounds are there because the
 * interleavings depend on timing.
 */
#include "utils/circuit_breaker.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/trace.hpp"

using namespace std::chrono_literals;
using korvane::circuit_breaker_t;

namespace {

// Runs the callback the way a guarded delivery does; false when it was dropped.
template <class F> bool deliver(circuit_breaker_t& breaker, F&& callback) {
    // The lock belongs to the if statement, so it is held for the whole callback and released as
    // the function returns.
    if (auto lock = breaker.try_acquire()) {
        callback();
        return true;
    }
    return false;
}

} // namespace

TEST(CircuitBreaker, AcquireIsRecursiveOnOneThreadAndExclusiveAcrossThreads) {
    circuit_breaker_t breaker;
    auto first = breaker.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->owns_lock());
    {
        auto nested = breaker.try_acquire();
        ASSERT_TRUE(nested);
    }
    // The nested lock is gone by now, but first still holds the breaker. The timeout shows that
    // the other thread is blocked, and get() after the reset shows that it then acquires rather
    // than being refused.
    auto other = std::async(std::launch::async, [&] { return breaker.try_acquire().has_value(); });
    EXPECT_EQ(other.wait_for(20ms), std::future_status::timeout);
    first.reset();
    EXPECT_TRUE(other.get());
}

TEST(CircuitBreaker, StopDropsLaterDeliveries) {
    trace2::set_flags({"circuit_breaker.hpp", "", 0xffffffffu, 0, 0xffffffffu}, true);
    circuit_breaker_t breaker;
    breaker.stop();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(breaker.try_acquire());
    const std::string err = testing::internal::GetCapturedStderr();
    trace2::set_flags({"circuit_breaker.hpp", "", 0xffffffffu, 0, 0xffffffffu}, false);
    EXPECT_NE(err.find("korvane::circuit_breaker_t::try_acquire: stopped\n"), std::string::npos) << err;
    breaker.stop(); // harmless
    EXPECT_FALSE(breaker.try_acquire());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return breaker.try_acquire().has_value(); }).get());
}

TEST(CircuitBreaker, StopInsideItsCallbackReturnsAtOnce) {
    circuit_breaker_t breaker;
    bool finished = false;
    EXPECT_TRUE(deliver(breaker, [&] {
        breaker.stop();
        // Reached only if stop does not wait for the callback that called it, since that callback
        // would be waiting for itself.
        finished = true;
    }));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(deliver(breaker, [] { ADD_FAILURE() << "delivered after stop"; }));
}

TEST(CircuitBreaker, StopFromAnotherThreadWaitsForTheRunningCallback) {
    for (int round = 0; round < 50; ++round) {
        circuit_breaker_t breaker;
        std::atomic<bool> stop_returned{false};
        std::atomic<bool> callback_done{false};
        std::promise<void> running;
        std::thread delivery([&] {
            deliver(breaker, [&] {
                running.set_value();
                // Give a stop that does not wait the chance to return meanwhile.
                const auto until = std::chrono::steady_clock::now() + 2ms;
                while (!stop_returned && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                EXPECT_FALSE(stop_returned);
                callback_done = true;
            });
        });
        // Without this wait, stop could come before the delivery has acquired. The callback would
        // then be dropped and callback_done would stay false.
        running.get_future().wait();
        breaker.stop();
        stop_returned = true;
        EXPECT_TRUE(callback_done);
        delivery.join();
        EXPECT_FALSE(deliver(breaker, [] {}));
    }
}

TEST(CircuitBreaker, NoDeliveryRunsAfterEitherOfTwoStops) {
    for (int round = 0; round < 100; ++round) {
        circuit_breaker_t breaker;
        std::atomic<int> stops_returned{0};
        std::atomic<bool> late{false};
        // Three parties: the delivery thread and two stoppers.
        std::latch go(3);
        std::thread deliveries([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 50; ++i)
                deliver(breaker, [&] {
                    // The counter rises after a stop has returned, so a value above 0 in here
                    // means a delivery ran too late. Testing for more than 0 rather than for 2
                    // covers whichever stop returns first.
                    if (stops_returned > 0)
                        late = true;
                });
        });
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 2; ++i)
            stoppers.emplace_back([&] {
                go.arrive_and_wait();
                breaker.stop();
                ++stops_returned;
            });
        for (auto& t : stoppers)
            t.join();
        deliveries.join();
        ASSERT_FALSE(late);
    }
}
