#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace korvane {

// A time as an exact count of 1/D seconds.
template <unsigned D, typename Count = long long> struct fixed_point_t {
    static_assert(D != 0, "denominator must not be zero");
    static_assert(std::is_integral_v<Count> && std::is_signed_v<Count>, "count must be a signed integer");

    using count_type = Count;
    static constexpr unsigned denominator = D;

    constexpr fixed_point_t() = default;
    constexpr explicit fixed_point_t(Count count) : _count(count) {}

    // The one conversion of seconds to counts: to the nearest count, halves away from zero, so
    // 1.133333 s at 90 kHz is 102000 ticks and sums of converted durations do not drift. Throws
    // std::out_of_range for seconds that are not finite or whose count does not fit.
    static fixed_point_t from_seconds(double seconds) {
        const double count = std::round(seconds * static_cast<double>(D));
        // A power of two, exact in double: the first count beyond the type.
        const double limit = std::ldexp(1.0, std::numeric_limits<Count>::digits);
        if (!(count >= -limit && count < limit))
            throw std::out_of_range("time of " + std::to_string(seconds) + " s does not fit a count of 1/" +
                                    std::to_string(D) + " s");
        return fixed_point_t(static_cast<Count>(count));
    }
    static fixed_point_t from_seconds(float seconds) { return from_seconds(static_cast<double>(seconds)); }

    constexpr Count count() const { return _count; }
    constexpr float seconds() const { return static_cast<float>(_count) / static_cast<float>(D); }

    // Throw std::overflow_error where the count would wrap.
    friend constexpr fixed_point_t operator+(fixed_point_t a, fixed_point_t b) {
        Count sum{};
        if (__builtin_add_overflow(a._count, b._count, &sum))
            throw std::overflow_error("time overflows its count of 1/" + std::to_string(D) + " s");
        return fixed_point_t(sum);
    }
    friend constexpr fixed_point_t operator-(fixed_point_t a, fixed_point_t b) {
        Count difference{};
        if (__builtin_sub_overflow(a._count, b._count, &difference))
            throw std::overflow_error("time overflows its count of 1/" + std::to_string(D) + " s");
        return fixed_point_t(difference);
    }
    constexpr fixed_point_t& operator+=(fixed_point_t other) { return *this = *this + other; }
    constexpr fixed_point_t& operator-=(fixed_point_t other) { return *this = *this - other; }

    friend constexpr bool operator==(fixed_point_t, fixed_point_t) = default;
    friend constexpr auto operator<=>(fixed_point_t, fixed_point_t) = default;

    friend std::ostream& operator<<(std::ostream& os, fixed_point_t t) {
        return os << t._count << '/' << D << '(' << t.seconds() << ')';
    }

private:
    Count _count = 0;
};

// 90 kHz media time.
using time_point_t = fixed_point_t<90000>;

// Rescales a count of num1/den1 s into a count of num2/den2 s, rounding toward zero.
template <typename Count>
Count change_timebase(Count count, std::uint32_t num1, std::uint32_t den1, std::uint32_t num2,
                      std::uint32_t den2) {
    static_assert(std::is_integral_v<Count> && std::is_signed_v<Count> && sizeof(Count) <= 8);
    if (den1 == 0 || den2 == 0) {
        throw std::invalid_argument("change_timebase: timebase denominator cannot be zero");
    }
    // A zero target unit has no count that stands for a non-zero time.
    if (num2 == 0) {
        throw std::invalid_argument("change_timebase: target timebase numerator cannot be zero");
    }
    const std::uint64_t a = std::uint64_t{den2} * num1;
    const std::uint64_t b = std::uint64_t{den1} * num2;
    std::uint64_t g = a, h = b;
    while (h != 0) {
        const std::uint64_t r = g % h;
        g = h;
        h = r;
    }
    if (count == std::numeric_limits<Count>::min()) {
        throw std::overflow_error("overflow in change_timebase: count is min signed value");
    }
    const std::uint64_t m = static_cast<std::uint64_t>(count < 0 ? -count : count);
    if (a == 0) {
        return 0;
    }
    const std::uint64_t an = a / g;
    if (m != 0 && an > std::numeric_limits<std::uint64_t>::max() / m) {
        throw std::overflow_error("overflow in change_timebase: count * num");
    }
    const std::uint64_t r = (an * m) / (b / g);
    // r <= m * an / bn can exceed the count type when scaling up.
    if (r > static_cast<std::uint64_t>(std::numeric_limits<Count>::max())) {
        throw std::overflow_error("overflow in change_timebase: count * num");
    }
    return count < 0 ? static_cast<Count>(-static_cast<Count>(r)) : static_cast<Count>(r);
}

} // namespace korvane

namespace korvane::schemas {
using video_time_point_t = korvane::time_point_t;
}

// The core names these times without a namespace.
using korvane::change_timebase;
using korvane::fixed_point_t;
using korvane::time_point_t;
