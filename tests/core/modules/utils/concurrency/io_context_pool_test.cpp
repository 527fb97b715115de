/*
 * Tests that io_context_pool_t runs its contexts on separate threads, hands them out in turn,
 * survives handlers that throw and abandons queued work on stop. Work reaches a context through
 * boost::asio::post, and promises carry thread ids and signals between the handlers and the test.
 * Where one thread runs the context, thread_of also serves as a barrier: its return means that the
 * handlers posted earlier are over.
 */
#include "utils/io_context_pool.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

using korvane::io_context_pool_t;

namespace {

// Blocks until the posted handler has run, so a call from the context's only thread would wait for
// itself.
std::thread::id thread_of(boost::asio::io_context& context) {
    std::promise<std::thread::id> id;
    boost::asio::post(context, [&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(IoContextPool, HandsOutContextsRoundRobin) {
    io_context_pool_t pool(3);
    std::vector<boost::asio::io_context*> handed;
    // Three contexts and five calls give the order 0, 1, 2, 0, 1.
    for (int i = 0; i < 5; ++i)
        handed.push_back(&pool.get_io_context());
    EXPECT_EQ(handed[3], handed[0]);
    EXPECT_EQ(handed[4], handed[1]);
    EXPECT_NE(handed[0], handed[1]);
    EXPECT_NE(handed[1], handed[2]);
    EXPECT_NE(handed[0], handed[2]);
    // Each context has a thread of its own.
    EXPECT_NE(thread_of(*handed[0]), thread_of(*handed[1]));
    EXPECT_NE(thread_of(*handed[1]), thread_of(*handed[2]));

    io_context_pool_t single(1);
    auto& only = single.get_io_context();
    EXPECT_EQ(&single.get_io_context(), &only);
    EXPECT_EQ(&single.get_io_context(), &only);
}

TEST(IoContextPool, SizeZeroThrows) {
    try {
        io_context_pool_t pool(0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "io_context_pool_t size is 0");
    }
}

TEST(IoContextPool, HandlerExceptionsAreLoggedAndIgnored) {
    struct case_t {
        const char* name;
        void (*thrower)();
        const char* line;
    };
    const std::vector<case_t> cases = {
        {"runtime_error", [] { throw std::runtime_error("boom"); }, "ignoring io context exception: boom\n"},
        {"integer", [] { throw 42; }, "ignoring io context exception: ??\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_context_pool_t pool(1);
        auto& context = pool.get_io_context();
        const auto before = thread_of(context);
        testing::internal::CaptureStderr();
        boost::asio::post(context, c.thrower);
        // Queued behind the throwing handler, so its answer shows that the exception has been
        // dealt with before the capture ends. The unchanged id shows that the same thread carried
        // on.
        const auto after = thread_of(context);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(after, before);
        EXPECT_EQ(count(err, c.line), 1u) << err;
    }
}

TEST(IoContextPool, StopAbandonsQueuedWorkAndRepeatsHarmlessly) {
    io_context_pool_t pool(1);
    auto& context = pool.get_io_context();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool late_ran = false;
    boost::asio::post(context, [&] {
        entered.set_value();
        released.wait();
    });
    boost::asio::post(context, [&] { late_ran = true; });
    // Makes sure the first handler occupies the only thread before stop begins; otherwise it could
    // be abandoned along with the second.
    entered.get_future().wait();
    std::thread stopper([&] { pool.stop(); });
    // The running handler ends only once the context is stopped, so queued work cannot run first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The time limit turns a stop that never reaches the context into a failed check instead of an
    // endless loop.
    while (!context.stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(context.stopped());
    release.set_value();
    stopper.join();
    EXPECT_FALSE(late_ran);
    pool.stop();
}
