/*
 * Hands vectors to buffer_pool_t and tells by comparing data() pointers whether a later take got
 * the same storage. The pool is built with a limit on the bytes it keeps and a smallest size worth
 * keeping. A buffer returns through give_back or, once wrapped by share, when its last shared
 * owner is gone.
 */
#include "utils/memory_reuse.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using korvane::buffer_pool_t;

constexpr std::size_t kib = 1024;

TEST(BufferPool, TakesAKeptBufferOnlyWhereItFits) {
    struct case_t {
        std::string name;
        std::size_t kept, wanted;
        bool reused;
    };
    // A kept buffer fits when it holds the wanted size and is at most twice as large: a request
    // for 512 KiB may take 1024 KiB, one for 500 KiB may not.
    std::vector<case_t> cases{
        {"same size", 1024 * kib, 1024 * kib, true},
        {"smaller body", 1024 * kib, 700 * kib, true},
        {"half the buffer", 1024 * kib, 512 * kib, true},
        {"less than half", 1024 * kib, 500 * kib, false},
        {"larger body", 1024 * kib, 1025 * kib, false},
        {"below the smallest kept size", 32 * kib, 32 * kib, false},
    };
    for (const auto& c : cases) {
        buffer_pool_t pool(64 << 20, 64 * kib);
        std::vector<char> kept;
        kept.reserve(c.kept);
        // Half full, so the contents stay within the reserved room and data() does not move, while
        // take has something to clear.
        kept.assign(c.kept / 2, 'x');
        const char* storage = kept.data();
        pool.give_back(std::move(kept));
        auto taken = pool.take(c.wanted);
        EXPECT_TRUE(taken.empty()) << c.name;
        EXPECT_GE(taken.capacity(), c.wanted) << c.name;
        EXPECT_EQ(taken.data() == storage, c.reused) << c.name;
        // Capacity is what counts. Nothing is left if the buffer was reused or was below 64 KiB;
        // one that did not fit the request stays in the pool.
        EXPECT_EQ(pool.kept_bytes(), c.reused || c.kept < 64 * kib ? 0 : c.kept) << c.name;
    }
}

TEST(BufferPool, NewBuffersOfAboutOneSizeFitEachOther) {
    buffer_pool_t pool(64 << 20, 64 * kib);
    auto first = pool.take(1500 * kib);
    const char* storage = first.data();
    pool.give_back(std::move(first));
    // A slightly larger body still fits the room the first one was given.
    EXPECT_EQ(pool.take(1530 * kib).data(), storage);
}

TEST(BufferPool, KeepsNoMoreThanItsLimit) {
    buffer_pool_t pool(3 << 20, 64 * kib);
    for (int i = 0; i < 4; ++i) {
        std::vector<char> buffer;
        buffer.reserve(1 << 20);
        pool.give_back(std::move(buffer));
    }
    // Four buffers of 1 MiB were offered, but a fourth would pass the 3 MiB limit.
    EXPECT_EQ(pool.kept_bytes(), std::size_t(3) << 20);
}

TEST(BufferPool, ASharedBufferComesBackWhenItsLastOwnerLetsGo) {
    buffer_pool_t pool(64 << 20, 64 * kib);
    auto bytes = pool.take(1 << 20);
    bytes.assign(1000, 'a');
    const char* storage = bytes.data();
    auto shared = pool.share(std::move(bytes));
    auto second = shared;
    ASSERT_EQ(shared->size(), 1000u);
    EXPECT_EQ(shared->data(), storage);
    shared.reset();
    // second still owns the bytes, so the pool must not have them yet.
    EXPECT_EQ(pool.kept_bytes(), 0u);
    second.reset();
    EXPECT_GE(pool.kept_bytes(), std::size_t(1) << 20);
    EXPECT_EQ(pool.take(1 << 20).data(), storage);
}

} // namespace
