/*
 * Exercises fractions whose denominator is chosen at run time. Values with different denominators,
 * and of the signed and unsigned instance, can be added, subtracted and compared with each other.
 * A zero denominator or a signed overflow throws, while an unsigned difference wraps.
 */
#include "utils/runtime_fixed_point.hpp"

#include "utils/to_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace korvane {
namespace {

using pts = runtime_fixed_point_t<long long>;
using rtp = runtime_fixed_point_t<unsigned int>;

TEST(RuntimeFixedPoint, SumsAndDifferencesCarryTheLeastCommonDenominator) {
    // One second becomes 90000/90000, and adding 45000 gives 135000.
    const auto sum = pts(1, 1) + pts(45000, 90000);
    EXPECT_EQ(sum.value, 135000);
    EXPECT_EQ(sum.denominator, 90000);

    // 90000 and 48000 meet at 720000, not at their product.
    const auto difference = pts(90000, 90000) - pts(24000, 48000);
    // The scale factors are 8 and 15: 90000 * 8 - 24000 * 15 = 360000.
    EXPECT_EQ(difference.value, 360000);
    EXPECT_EQ(difference.denominator, 720000);

    // Across the two instances the signed type carries the result.
    const auto mixed = pts(-1, 1) + rtp(3000, 90000);
    static_assert(std::is_same_v<decltype(mixed), const pts>);
    // -1 s is -90000/90000; plus 3000 gives -87000, which an unsigned result could not hold.
    EXPECT_EQ(mixed.value, -87000);
    EXPECT_EQ(mixed.denominator, 90000);

    // The unsigned instance wraps as an RTP clock does.
    const auto wrapped = rtp(5, 90000) - rtp(4294967290u, 90000);
    // 5 - 4294967290 modulo 2^32 is 11, the distance across the wrap.
    EXPECT_EQ(wrapped.value, 11u);
}

TEST(RuntimeFixedPoint, ComparesAcrossDenominators) {
    EXPECT_TRUE(pts(90000, 90000) == pts(1, 1));
    EXPECT_FALSE(pts(90000, 90000) != pts(1, 1));
    EXPECT_TRUE(pts(90001, 90000) > pts(1, 1));
    EXPECT_TRUE(pts(-1, 48000) < pts(0, 90000));
    EXPECT_TRUE(rtp(48000, 48000) == pts(90000, 90000));
    EXPECT_TRUE(pts(2, 1) > rtp(90000, 90000));
}

TEST(RuntimeFixedPoint, ZeroDenominatorAndOverflowThrow) {
    EXPECT_THROW(pts(1, 0) + pts(1, 1), std::runtime_error);
    EXPECT_THROW((void)(rtp(1, 90000) == rtp(1, 0)), std::runtime_error);
    // Bringing max to halves already overflows here; in the next line the denominators agree and
    // the addition itself does.
    EXPECT_THROW(pts(std::numeric_limits<long long>::max(), 1) + pts(1, 2), std::overflow_error);
    EXPECT_THROW(pts(std::numeric_limits<long long>::max(), 1) + pts(1, 1), std::overflow_error);
}

TEST(RuntimeFixedPoint, PrintsValueDenominatorAndSeconds) {
    EXPECT_EQ(to_text(pts(180000, 90000)), "180000/90000(2)");
    EXPECT_EQ(to_text(rtp(4500, 90000)), "4500/90000(0.05)");
    // An empty optional prints as a dash, a filled one like the value it holds.
    EXPECT_EQ(to_text(std::optional<pts>()), "-");
    EXPECT_EQ(to_text(std::optional<pts>(pts(1, 4))), "1/4(0.25)");
}

} // namespace
} // namespace korvane
