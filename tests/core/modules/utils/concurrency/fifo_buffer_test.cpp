/*
 * Exercises FIFO_buffer through its capacity rule, its timeouts and its two ways of ending,
 * shutdown and done. A timeout of zero makes push and pop answer without waiting, while an empty
 * optional waits without limit. Elements enter at the back with push or at the front with
 * push_front, and pop returns an empty optional when it has nothing to hand over. Calls that may
 * block run through std::async or on threads, and the racing tests repeat many rounds to meet
 * different interleavings.
 */
#include "utils/containers/FIFO_buffer.hpp"

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/trace.hpp"

using namespace std::chrono_literals;

namespace {

using buffer_t = FIFO_buffer<int>;
constexpr buffer_t::timeout_t no_wait = std::chrono::microseconds(0);
constexpr buffer_t::timeout_t forever = std::nullopt;

// Empties the buffer from the front. The zero timeout makes the pop on the empty buffer end the
// loop instead of blocking.
std::vector<int> drain(buffer_t& buffer) {
    std::vector<int> out;
    while (auto v = buffer.pop(no_wait))
        out.push_back(*v);
    return out;
}

// A future that is still pending a little later: the call it stands for is blocked.
template <class T> bool still_blocked(std::future<T>& f) {
    // Needs a future from std::launch::async: a deferred one would report deferred instead of
    // timeout and so count as not blocked.
    return f.wait_for(20ms) == std::future_status::timeout;
}

} // namespace

TEST(FIFOBuffer, FillRuleAdmitsCapacityPlusOne) {
    struct case_t {
        bool drop_oldest;
        bool accepted;
        std::vector<int> left;
    };
    const std::vector<case_t> cases = {
        {false, false, {1, 2, 3}},
        {true, true, {2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop_oldest);
        // A push passes while the size is not above the capacity, so capacity 2 takes 1, 2 and 3.
        // The push of 4 then finds size 3 and is refused, or with drop_oldest it displaces the 1.
        buffer_t buffer(2);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(buffer.push(i, no_wait, false));
        EXPECT_EQ(buffer.size(), 3u);
        EXPECT_EQ(buffer.push(4, no_wait, c.drop_oldest), c.accepted);
        EXPECT_EQ(drain(buffer), c.left);
    }
}

TEST(FIFOBuffer, BlockedPushIsReleasedByPop) {
    buffer_t buffer(2);
    for (int i = 1; i <= 3; ++i)
        buffer.push(i, no_wait, false);
    // Drop-oldest does not shorten a wait without limit.
    auto pushed = std::async(std::launch::async, [&] { return buffer.push(4, forever, true); });
    EXPECT_TRUE(still_blocked(pushed));
    // Taking the 1 lowers the size from 3 to 2, which is no longer above the capacity, so the
    // waiting push of 4 goes through.
    EXPECT_EQ(buffer.pop(forever), 1);
    EXPECT_TRUE(pushed.get());
    EXPECT_EQ(drain(buffer), (std::vector<int>{2, 3, 4}));
}

TEST(FIFOBuffer, PushFrontGoesPastCapacityAndFlags) {
    for (const bool shut : {false, true}) {
        SCOPED_TRACE(shut);
        buffer_t buffer(2);
        for (int i = 1; i <= 3; ++i)
            buffer.push(i, no_wait, false);
        if (shut)
            buffer.shutdown();
        EXPECT_TRUE(buffer.push_front(0));
        // After shutdown the three earlier elements are gone and the 0 stands alone; otherwise it
        // is the fourth element, ahead of 1, 2 and 3.
        EXPECT_EQ(buffer.size(), shut ? 1u : 4u);
        EXPECT_EQ(buffer.pop(forever), 0);
    }
}

TEST(FIFOBuffer, PopWaitsAtMostItsTimeout) {
    buffer_t buffer(2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(buffer.pop(no_wait), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(buffer.pop(std::chrono::microseconds(50000)), std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 5ms of tolerance below the 50ms asked for, and the upper one leaves
    // ample time for a slow scheduler.
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 1s);

    // A push made meanwhile ends the wait with its element.
    std::promise<void> popping;
    auto popped = std::async(std::launch::async, [&] {
        popping.set_value();
        return buffer.pop(std::chrono::microseconds(10'000'000));
    });
    // The promise shows only that the other thread is about to pop. If the push comes first, pop
    // finds the element at once; if not, the push wakes it. Both give 7.
    popping.get_future().wait();
    buffer.push(7, no_wait, false);
    EXPECT_EQ(popped.get(), 7);
}

TEST(FIFOBuffer, ShutdownEmptiesAndRefusesPlainPushes) {
    buffer_t buffer(2);
    buffer.push(1, no_wait, false);
    buffer.push(2, no_wait, false);
    buffer.shutdown();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_FALSE(buffer.push(3, no_wait, false));
    EXPECT_FALSE(buffer.push(3, forever, false));
    EXPECT_EQ(buffer.pop(forever), std::nullopt);
    // With drop_oldest an element still gets into a buffer that is shut down, and pop hands it out
    // before it returns empty again.
    EXPECT_TRUE(buffer.push(4, no_wait, true));
    EXPECT_EQ(buffer.pop(forever), 4);
    EXPECT_EQ(buffer.pop(forever), std::nullopt);
}

TEST(FIFOBuffer, DoneDrainsThenStopsWaiting) {
    buffer_t buffer(2);
    buffer.push(1, no_wait, false);
    buffer.push(2, no_wait, false);
    // Unlike shutdown, done keeps the queued elements; it takes effect on pop once they are used
    // up.
    buffer.done();
    EXPECT_EQ(buffer.pop(forever), 1);
    EXPECT_EQ(buffer.pop(forever), 2);
    EXPECT_EQ(buffer.pop(forever), std::nullopt);
    // Producers go on working after done.
    EXPECT_TRUE(buffer.push(3, no_wait, false));
    EXPECT_EQ(buffer.pop(forever), 3);
}

TEST(FIFOBuffer, ClearChangesNoFlag) {
    struct case_t {
        const char* name;
        void (*before)(buffer_t&);
        bool pop_after_clear_returns; // with an element pushed after clear and popped twice
    };
    const std::vector<case_t> cases = {
        {"open", [](buffer_t&) {}, false},
        {"done", [](buffer_t& b) { b.done(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buffer_t buffer(2);
        c.before(buffer);
        for (int i = 1; i <= 3; ++i)
            buffer.push(i, no_wait, false);
        buffer.clear();
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_TRUE(buffer.push(9, no_wait, false));
        EXPECT_EQ(buffer.pop(no_wait), 9);
        if (c.pop_after_clear_returns) {
            EXPECT_EQ(buffer.pop(forever), std::nullopt); // done still set: no wait
        } else {
            // Without done, an unlimited pop on the empty buffer would never return, so this case
            // waits for 1ms.
            EXPECT_EQ(buffer.pop(std::chrono::microseconds(1000)), std::nullopt);
        }
    }
    // A shut-down buffer stays shut down.
    buffer_t buffer(2);
    buffer.shutdown();
    buffer.clear();
    EXPECT_FALSE(buffer.push(1, no_wait, false));
}

TEST(FIFOBuffer, MovesElementsOnly) {
    FIFO_buffer<std::unique_ptr<std::string>> buffer(1);
    EXPECT_TRUE(buffer.push(std::make_unique<std::string>("a"), std::nullopt, false));
    EXPECT_TRUE(buffer.push_front(std::make_unique<std::string>("b")));
    // The first star opens the optional and the second the pointer. The popped temporary lives
    // until the comparison is over, so the string still exists then.
    EXPECT_EQ(**buffer.pop(std::nullopt), "b");
    EXPECT_EQ(**buffer.pop(std::nullopt), "a");
}

TEST(FIFOBuffer, ShutdownReleasesEveryBlockedProducer) {
    for (int round = 0; round < 200; ++round) {
        buffer_t buffer(0);
        // Even capacity 0 admits one element, so this push fills the buffer and leaves the
        // producers no room.
        buffer.push(0, no_wait, false);
        std::latch started(3);
        std::vector<std::future<bool>> producers;
        for (int i = 1; i <= 3; ++i)
            producers.push_back(std::async(std::launch::async, [&, i] {
                started.count_down();
                return buffer.push(i, forever, false);
            }));
        // The latch opens when the producers are about to push, so shutdown may meet them before
        // or during their wait. Either way push must return false, and a missed wake-up would hang
        // the test in get().
        started.wait();
        buffer.shutdown();
        for (auto& p : producers)
            ASSERT_FALSE(p.get());
    }
}

TEST(FIFOBuffer, BlockedConsumerReturnsFromDoneAndShutdown) {
    struct case_t {
        const char* name;
        void (buffer_t::*end)();
    };
    const std::vector<case_t> cases = {{"done", &buffer_t::done}, {"shutdown", &buffer_t::shutdown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 100; ++round) {
            buffer_t buffer(2);
            std::promise<void> started;
            auto popped = std::async(std::launch::async, [&] {
                started.set_value();
                return buffer.pop(forever);
            });
            // The consumer may or may not be waiting yet when the buffer is ended. In both orders
            // its unlimited pop has to return empty.
            started.get_future().wait();
            (buffer.*c.end)();
            ASSERT_EQ(popped.get(), std::nullopt);
        }
    }
}

TEST(FIFOBuffer, ProducersAndConsumerHandOverEveryElement) {
    buffer_t buffer(4);
    constexpr int per_producer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i)
                buffer.push(p * per_producer + i, forever, false);
        });
    // Starts below the smallest value pushed, so that producer 0's first element, which is 0,
    // passes the greater-than check.
    std::vector<int> last(3, -1);
    for (int n = 0; n < 3 * per_producer; ++n) {
        const auto v = buffer.pop(forever);
        ASSERT_TRUE(v);
        // Undoes the numbering used by the producers: 4001 was pushed by producer 2 as its element
        // 1, and 4001 / 2000 gives 2.
        const int producer = *v / per_producer;
        EXPECT_GT(*v, last[producer]); // each producer's order is kept
        last[producer] = *v;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(FIFOBuffer, TracesFlagsAsDigits) {
    trace2::set_flags({"FIFO_buffer.hpp", "consumer_wait", 0xffffffffu, 0, 0xffffffffu}, true);
    buffer_t buffer(2);
    testing::internal::CaptureStderr();
    buffer.shutdown();
    // With shutdown already called, the unlimited wait ends at once. The expected digits are 1 for
    // shutdown and 1 for empty, as nothing was pushed.
    buffer.pop(forever);
    const std::string err = testing::internal::GetCapturedStderr();
    trace2::set_flags({"FIFO_buffer.hpp", "", 0xffffffffu, 0, 0xffffffffu}, false);
    EXPECT_NE(err.find("consumer_wait: waiting\n"), std::string::npos) << err;
    EXPECT_NE(err.find("consumer_wait: shutdown 1 empty 1\n"), std::string::npos) << err;
}
