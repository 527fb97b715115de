/*
 * Pulls delays from exponential_backoff_t one by one and compares them with expected series,
 * covering the cap, a zero delay, values near the largest duration and a reset.
 */
#include "utils/exponential_backoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvane::exponential_backoff_t;
using ms = std::chrono::milliseconds;

TEST(ExponentialBackoff, DoublesUpToTheLongestDelay) {
    struct case_t {
        std::string name;
        ms first, longest;
        std::vector<long> delays;
    };
    // A delay is twice the one before until the cap: after 16000 comes 30000, not 32000. A first
    // delay of 50 with a longest of 20 is capped at once.
    std::vector<case_t> cases{
        {"segment lanes", ms(1000), ms(30000), {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"sync tasks", ms(10000), ms(300000), {10000, 20000, 40000, 80000, 160000, 300000, 300000}},
        {"exact power of two", ms(1), ms(4), {1, 2, 4, 4}},
        {"first beyond the longest", ms(50), ms(20), {20, 20}},
        {"no delay", ms(0), ms(1000), {0, 0, 0}},
        // Doubling would overflow the representation; the longest caps it first.
        {"huge longest", ms(1), ms::max(), {1, 2, 4}},
    };
    for (const auto& c : cases) {
        exponential_backoff_t backoff(c.first, c.longest);
        std::vector<long> got;
        for (std::size_t i = 0; i < c.delays.size(); ++i)
            got.push_back(static_cast<long>(backoff.next().count()));
        EXPECT_EQ(got, c.delays) << c.name;
    }

    // Half the maximum, rounded down, plus one doubles to one above the maximum, so the cap must
    // apply without computing that product.
    exponential_backoff_t near_max(ms::max() / 2 + ms(1), ms::max());
    near_max.next();
    EXPECT_EQ(near_max.next(), ms::max());
}

TEST(ExponentialBackoff, ResetStartsOverAtTheFirstDelay) {
    exponential_backoff_t backoff(ms(1000), ms(30000));
    for (int i = 0; i < 4; ++i)
        backoff.next();
    backoff.reset();
    EXPECT_EQ(backoff.next(), ms(1000));
    EXPECT_EQ(backoff.next(), ms(2000));
    // next() moves the current delay on but leaves first() as given.
    EXPECT_EQ(backoff.first(), ms(1000));
}

} // namespace
