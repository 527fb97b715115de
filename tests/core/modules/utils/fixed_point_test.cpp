/*
 * Pins down the arithmetic of counts in fixed fractions of a second: conversion from and to
 * seconds, checked sums, text output, and change_timebase, which moves a count between timebases.
 * The two conversions round differently, from_seconds to the nearest count and change_timebase
 * toward zero. Values that do not fit must end in an exception. After tables of chosen values, a
 * seeded random test compares change_timebase with a calculation in 128-bit integers.
 */
#include "utils/fixed_point.hpp"
#include "utils/pts_interval.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using korvane::pts_interval_t;
using ms_t = fixed_point_t<1000u, long long>;

// Prints through operator<< with the stream's default six significant digits, which is why a third
// of a second shows as 0.333333.
template <typename T> std::string text(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// The static_asserts stop the build if the type grows beyond a long long or is no longer trivially
// copyable.
TEST(FixedPoint, IsAPlainCount) {
    static_assert(std::is_trivially_copyable_v<time_point_t>);
    static_assert(sizeof(time_point_t) == sizeof(long long));
    static_assert(std::is_same_v<korvane::schemas::video_time_point_t, time_point_t>);
    EXPECT_EQ(time_point_t{}.count(), 0);
    EXPECT_EQ(ms_t(1234).count(), 1234);
}

TEST(FixedPoint, SecondsRoundToTheNearestCount) {
    // 1.99999 s is 179999.1 counts and goes down, 1.999995 s is 179999.55 and goes up. Halves move
    // away from zero, giving 1 and -1. 1e14 s is 9e18 counts, just below the limit of about
    // 9.22e18.
    const std::vector<std::pair<double, long long>> cases = {
        {1.99999, 179999},
        {1.999995, 180000},
        {-0.5, -45000},
        {0.99999, 89999},
        {1.133333, 102000},
        {-1.133333, -102000},
        {0.5 / 90000, 1},
        {-0.5 / 90000, -1},
        {0.4 / 90000, 0},
        {0.0, 0},
        {1e14, 9000000000000000000LL},
    };
    for (const auto& [seconds, ticks] : cases)
        EXPECT_EQ(time_point_t::from_seconds(seconds).count(), ticks) << seconds;
    // floats as the double they stand for: 1.133333f is 1.13333297 s
    EXPECT_EQ(time_point_t::from_seconds(1.133333f).count(), 102000);
    EXPECT_EQ(time_point_t::from_seconds(1.5f).count(), 135000);
    EXPECT_EQ(ms_t::from_seconds(0.0015).count(), 2);
    EXPECT_FLOAT_EQ(time_point_t(135000).seconds(), 1.5f);
    EXPECT_FLOAT_EQ(ms_t(-250).seconds(), -0.25f);
}

TEST(FixedPoint, OutOfRangeIsAnErrorNotAWrap) {
    constexpr long long max = std::numeric_limits<long long>::max();
    constexpr long long min = std::numeric_limits<long long>::min();
    // 1.1e14 s would be 9.9e18 counts. NaN makes both a "too large" and a "too small" comparison
    // false, so it has to be caught in another way.
    for (double seconds :
         {1.1e14, -1.1e14, 1e300, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(time_point_t::from_seconds(seconds), std::out_of_range) << seconds;
    EXPECT_THROW(time_point_t::from_seconds(std::numeric_limits<float>::max()), std::out_of_range);
    try {
        time_point_t::from_seconds(2e14);
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "time of 200000000000000.000000 s does not fit a count of 1/90000 s");
    }
    EXPECT_EQ((time_point_t(max - 1) + time_point_t(1)).count(), max);
    EXPECT_EQ((time_point_t(min + 1) - time_point_t(1)).count(), min);
    EXPECT_THROW(time_point_t(max) + time_point_t(1), std::overflow_error);
    EXPECT_THROW(time_point_t(min) + time_point_t(-1), std::overflow_error);
    EXPECT_THROW(time_point_t(min) - time_point_t(1), std::overflow_error);
    // Negating min gives max + 1, so this difference must be caught without first turning it into
    // a sum with the negated operand.
    EXPECT_THROW(time_point_t(0) - time_point_t(min), std::overflow_error);
    time_point_t t(max);
    EXPECT_THROW(t += time_point_t(1), std::overflow_error);
    // A failed += leaves the old value in place.
    EXPECT_EQ(t.count(), max);
    // The end of this interval would be max + 1, so its count is left out and just its seconds are
    // printed.
    EXPECT_EQ(text(pts_interval_t{max, 1, 1}), "[9223372036854775807(9.22337e+18) - (9.22337e+18)] / 1");
}

TEST(FixedPoint, ArithmeticAndOrder) {
    time_point_t a(100), b(250);
    EXPECT_EQ((a + b).count(), 350);
    EXPECT_EQ((a - b).count(), -150);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == time_point_t(100));
    a += b;
    EXPECT_EQ(a.count(), 350);
}

TEST(FixedPoint, TextForms) {
    EXPECT_EQ(text(time_point_t(135000)), "135000/90000(1.5)");
    EXPECT_EQ(text(time_point_t(-45000)), "-45000/90000(-0.5)");
    EXPECT_EQ(text(time_point_t(0)), "0/90000(0)");
    EXPECT_EQ(text(time_point_t(30000)), "30000/90000(0.333333)");
    EXPECT_EQ(text(ms_t(1500)), "1500/1000(1.5)");
    EXPECT_EQ(text(pts_interval_t{4800, 960, 48000}), "[4800(0.1) - 5760(0.12)] / 48000");
}

// One conversion of count from units of num1/den1 to units of num2/den2, that is count * num1 *
// den2 / (den1 * num2).
struct rescale_case {
    long long count;
    std::uint32_t num1, den1, num2, den2;
    long long expected;
};

TEST(ChangeTimebase, RoundsTowardZero) {
    // 179 * 1000 / 90000 is 1.99 and becomes 1; -179 becomes -1 rather than -2. A zero num1 gives
    // 0 even for the largest count, so it must not be reported as an overflow.
    const std::vector<rescale_case> cases = {
        {0, 1, 90000, 1, 1000, 0},
        {90, 1, 90000, 1, 1000, 1},
        {179, 1, 90000, 1, 1000, 1},
        {-179, 1, 90000, 1, 1000, -1},
        {89, 1, 90000, 1, 1000, 0},
        {-89, 1, 90000, 1, 1000, 0},
        {-90, 1, 90000, 1, 1000, -1},
        {3003, 1, 30000, 1, 90000, 9009},
        {1234567, 1, 1000, 1, 90000, 111111030},
        {5, 0, 1000, 1, 90000, 0},
        {std::numeric_limits<long long>::max(), 0, 7, 1, 3, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change_timebase(c.count, c.num1, c.den1, c.num2, c.den2), c.expected)
            << c.count << " " << c.num1 << "/" << c.den1 << " -> " << c.num2 << "/" << c.den2;
    }
}

TEST(ChangeTimebase, ThrowsItsThreeErrors) {
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    constexpr long long min = std::numeric_limits<long long>::min();
    EXPECT_THROW(change_timebase(0LL, 1, 0, 1, 1000), std::invalid_argument);
    EXPECT_THROW(change_timebase(0LL, 1, 1000, 1, 0), std::invalid_argument);
    EXPECT_EQ(message([] { change_timebase(0LL, 1, 0, 1, 1000); }),
              "change_timebase: timebase denominator cannot be zero");
    EXPECT_THROW(change_timebase(min, 1, 1000, 1, 90000), std::overflow_error);
    // The smallest value is refused for itself: with num1 = 0 the product would be 0, yet the
    // error still comes.
    EXPECT_EQ(message([] { change_timebase(min, 0, 1000, 1, 90000); }),
              "overflow in change_timebase: count is min signed value");
    // 90000/1000 reduces to 90, and 90 * 2^62 is beyond 64 bits.
    EXPECT_THROW(change_timebase(1LL << 62, 1, 1000, 1, 90000), std::overflow_error);
    EXPECT_EQ(message([] { change_timebase(1LL << 62, 1, 1000, 1, 90000); }),
              "overflow in change_timebase: count * num");
    // The product fits 64 unsigned bits but the result does not fit the count.
    EXPECT_EQ(message([] { change_timebase(3LL << 61, 3, 1, 1, 1); }),
              "overflow in change_timebase: count * num");
    EXPECT_THROW(change_timebase(5LL, 1, 1000, 0, 90000), std::invalid_argument);
}

TEST(ChangeTimebase, MillisecondsToTicksIsExact) {
    // The factor is exactly 90, so nothing is rounded; the last two values are the outermost ones
    // whose product still fits.
    for (long long x : {0LL, 1LL, -1LL, 17LL, -123456789LL, std::numeric_limits<long long>::max() / 90,
                        std::numeric_limits<long long>::min() / 90}) {
        EXPECT_EQ(change_timebase(x, 1, 1000, 1, 90000), 90 * x) << x;
    }
}

// Compares with exact 128-bit arithmetic; a case whose reduced product or result does not fit
// must throw the overflow error.
TEST(ChangeTimebase, MatchesExactArithmetic) {
    std::mt19937_64 rng(20240611);
    const std::vector<std::uint32_t> bases = {1,    2,     3,     25,    30,    1000,
                                              1001, 30000, 44100, 48000, 90000, 0xffffffffu};
    auto pick_base = [&] {
        return (rng() % 3 == 0) ? static_cast<std::uint32_t>(rng()) : bases[rng() % bases.size()];
    };
    for (int i = 0; i < 20000; ++i) {
        // Picking a bit width first spreads the counts over small and large magnitudes: width 10
        // gives counts below 1024. The width is raised to at least 1 because shifting a 64-bit
        // value by 64 is undefined.
        const int bits = static_cast<int>(rng() % 64);
        long long count = static_cast<long long>(rng() >> (64 - std::max(bits, 1)));
        if (rng() & 1)
            count = -count;
        std::uint32_t num1 = pick_base(), den1 = pick_base(), num2 = pick_base(), den2 = pick_base();
        // These inputs have errors of their own, tested above; skipping them also keeps b, and so
        // the divisor g, from being zero.
        if (den1 == 0 || den2 == 0 || num2 == 0 || count == std::numeric_limits<long long>::min())
            continue;

        const unsigned __int128 a = static_cast<unsigned __int128>(den2) * num1;
        const unsigned __int128 b = static_cast<unsigned __int128>(den1) * num2;
        // Euclid's algorithm for the greatest common divisor; with num1 = 0 it ends with g = b.
        unsigned __int128 g = a, h = b;
        while (h != 0) {
            auto r = g % h;
            g = h;
            h = r;
        }
        const unsigned __int128 m = count < 0 ? -static_cast<__int128>(count) : count;
        const unsigned __int128 product = (a / g) * m;
        const unsigned __int128 magnitude = (m * a) / b;
        // Two separate limits: the count times the reduced numerator must fit 64 unsigned bits,
        // even where the later division would bring it back in range, and the magnitude of the
        // result must not exceed max, which also rules out a result of min.
        const bool overflows =
            product > std::numeric_limits<std::uint64_t>::max() ||
            magnitude > static_cast<unsigned __int128>(std::numeric_limits<long long>::max());
        if (overflows) {
            EXPECT_THROW(change_timebase(count, num1, den1, num2, den2), std::overflow_error)
                << count << " " << num1 << "/" << den1 << " -> " << num2 << "/" << den2;
        } else {
            const long long expected =
                count < 0 ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
            EXPECT_EQ(change_timebase(count, num1, den1, num2, den2), expected)
                << count << " " << num1 << "/" << den1 << " -> " << num2 << "/" << den2;
        }
    }
}

} // namespace
