/*
 * Fills a cache of 100 entries and checks which keys remain after further puts: the least recently
 * used entry goes, and a get with true or a put of a present key counts as use.
 */
#include "utils/containers/lru_cache.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using cache_t = korvane::lru_cache_t<std::size_t, std::string>;

// Inserted in rising order, so key 0 is the oldest and key n - 1 the newest.
cache_t filled(std::size_t n) {
    cache_t cache(100);
    for (std::size_t i = 0; i < n; ++i)
        cache.put(i, "v" + std::to_string(i));
    return cache;
}

TEST(LruCache, NewKeyBeyondCapacityEvictsLeastRecentlyUsed) {
    auto cache = filled(100);
    EXPECT_EQ(cache.put(100, "v100"), "v100");
    EXPECT_EQ(cache.size(), 100u);
    EXPECT_EQ(cache.get(0, false), nullptr);
    ASSERT_NE(cache.get(1, false), nullptr);
    ASSERT_NE(cache.get(100, false), nullptr);
}

TEST(LruCache, TouchedEntrySurvivesEviction) {
    auto cache = filled(100);
    // Without touch the order stays: 0 is still the oldest after a plain get.
    ASSERT_NE(cache.get(1, false), nullptr);
    // Moves 0 to the newest end, which leaves 1 and 2 as the oldest for the two puts below.
    ASSERT_NE(cache.get(0, true), nullptr);
    cache.put(100, "v100");
    cache.put(101, "v101");
    EXPECT_NE(cache.get(0, false), nullptr);
    EXPECT_EQ(cache.get(1, false), nullptr);
    EXPECT_EQ(cache.get(2, false), nullptr);
    EXPECT_NE(cache.get(3, false), nullptr);
}

TEST(LruCache, PutOfPresentKeyKeepsStoredValueAndTouchesIt) {
    auto cache = filled(100);
    // put returns a reference to the stored value, so "other" is dropped and the address matches
    // the one from get.
    std::string& kept = cache.put(0, "other");
    EXPECT_EQ(kept, "v0");
    EXPECT_EQ(&kept, cache.get(0, false));
    EXPECT_EQ(cache.size(), 100u);
    cache.put(100, "v100");
    EXPECT_NE(cache.get(0, false), nullptr);
    EXPECT_EQ(cache.get(1, false), nullptr);
}

} // namespace
