/*
 * Two threads lock the same two objects in opposite argument orders, 2000 times each, so locking
 * one after the other in argument order could hang here.
 */
#include "utils/locked_object.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace {

using korvane::locked_object_t;

TEST(DoCombinedConcurrency, OppositeOrdersNeitherDeadlockNorRace) {
    locked_object_t<int> a(0);
    locked_object_t<int> b(0);
    constexpr int rounds = 2000;
    std::thread forward([&] {
        for (int i = 0; i < rounds; ++i)
            korvane::do_combined([](int& x, int& y) { ++x, ++y; }, a, b);
    });
    std::thread backward([&] {
        for (int i = 0; i < rounds; ++i)
            korvane::do_combined([](int& y, const int& x) { y += x >= 0 ? 1 : 0; }, b, std::as_const(a));
    });
    forward.join();
    backward.join();
    // The forward thread alone changes a; both add 1 to b, as x is never negative.
    EXPECT_EQ(a.copy(), rounds);
    EXPECT_EQ(b.copy(), 2 * rounds);
}

} // namespace
