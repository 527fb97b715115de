/*
 * Checks that locked_object_t guards a value and lends it to callbacks: a plain call gives a
 * mutable reference under an exclusive lock, read gives a constant one under a shared lock, and
 * copy returns the value. Constructor arguments go on to the value. Sharing is shown by one reader
 * waiting inside the lock for another, exclusion by a count that must not lose increments. The
 * last test applies the same rules to do_combined, where the constness of an object decides its
 * lock.
 */
#include "utils/locked_object.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using korvane::locked_object_t;

// Deleting the copy operations also keeps the compiler from declaring moves, so a holder has to
// construct it from the arguments.
struct pinned_t {
    pinned_t(int a, std::string b) : a(a), b(std::move(b)) {}
    pinned_t(const pinned_t&) = delete;
    pinned_t& operator=(const pinned_t&) = delete;
    int a;
    std::string b;
};

TEST(LockedObject, StartsDefaultOrBuildsInPlace) {
    locked_object_t<std::function<void()>> callback;
    EXPECT_FALSE(callback([](auto& f) { return static_cast<bool>(f); }));

    locked_object_t<std::string> text(3, 'x');
    EXPECT_EQ(text.copy(), "xxx");

    // A value that can be neither copied nor moved is only ever built in place.
    locked_object_t<pinned_t> pinned(7, "seven");
    EXPECT_EQ(pinned.read([](const pinned_t& p) { return p.a; }), 7);
    EXPECT_EQ(pinned.read([](const pinned_t& p) { return p.b; }), "seven");
}

TEST(LockedObject, ReadGivesConstantReferenceAndCallGivesMutableOne) {
    // The arguments reach the vector as count and value, giving {5, 5}; the call below appends the
    // 6.
    locked_object_t<std::vector<int>> values(2, 5);
    values.read([](auto& v) { static_assert(std::is_const_v<std::remove_reference_t<decltype(v)>>); });
    values([](auto& v) {
        static_assert(!std::is_const_v<std::remove_reference_t<decltype(v)>>);
        v.push_back(6);
    });
    EXPECT_EQ(values.copy(), (std::vector<int>{5, 5, 6}));
    EXPECT_EQ(values([](std::vector<int>& v) { return v.size(); }), 3u);
}

TEST(LockedObject, MovesWithItsMutex) {
    std::vector<locked_object_t<std::string>> objects;
    for (int i = 0; i < 20; ++i)
        objects.emplace_back(std::to_string(i)); // reallocates
    for (int i = 0; i < 20; ++i) {
        objects[i]([](std::string& s) { s += "!"; });
        EXPECT_EQ(objects[i].copy(), std::to_string(i) + "!");
    }
    locked_object_t<std::string> moved(std::move(objects.front()));
    EXPECT_EQ(moved.copy(), "0!");
    // The target was moved from just above, so this also checks that assignment makes such an
    // object usable again.
    objects.front() = std::move(moved);
    EXPECT_EQ(objects.front().read([](const std::string& s) { return s; }), "0!");
}

TEST(LockedObject, ReadersShareTheLock) {
    locked_object_t<int> value(1);
    std::promise<void> first_inside;
    std::promise<void> second_inside;
    auto first = std::async(std::launch::async, [&] {
        return value.read([&](const int& v) {
            first_inside.set_value();
            // Only returns while still holding the shared lock when a second reader got in meanwhile.
            return second_inside.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });
    });
    first_inside.get_future().wait();
    // If read locked exclusively, this call would stay outside until the first reader gave up
    // after 10 seconds, and first would yield false.
    value.read([&](const int&) { second_inside.set_value(); });
    EXPECT_TRUE(first.get());
}

TEST(LockedObject, CallsAreExclusive) {
    locked_object_t<long> counter(0L);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // An increment reads and then writes, so overlapping calls could lose some and end
                // below 4 * 10000.
                counter([](long& c) { ++c; });
                (void)counter.copy();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter.copy(), 40000);
}

} // namespace

TEST(DoCombined, LocksConstObjectsSharedAndOthersExclusively) {
    const locked_object_t<int> shared(4);
    locked_object_t<std::string> exclusive("a");
    std::future<std::string> writer;
    const auto result = korvane::do_combined(
        [&](const int& n, std::string& s) {
            static_assert(std::is_same_v<decltype(n), const int&>);
            // A shared lock admits another reader, an exclusive lock admits nobody.
            auto reader = std::async(std::launch::async, [&] { return shared.copy(); });
            EXPECT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
            // The future is kept outside the lambda because one from std::async waits in its
            // destructor. Destroyed in here, it would wait for a thread that needs the exclusive
            // lock this call still holds.
            writer = std::async(std::launch::async, [&] { return exclusive.copy(); });
            EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            s += std::to_string(n);
            return s.size();
        },
        shared, exclusive);
    EXPECT_EQ(result, 2u);
    // The blocked copy runs after the lambda has appended "4" to "a", so it sees the finished
    // text.
    EXPECT_EQ(writer.get(), "a4");
}
