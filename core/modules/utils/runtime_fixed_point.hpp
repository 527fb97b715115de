/*
 * Adds, subtracts, compares and prints times whose denominators may differ in value and in integer
 * type. Each binary operator sends both operands through align, which widens them to a common type
 * and scales them to their least common denominator; the operator then works on plain integers.
 * Results keep that common denominator and are not reduced. A denominator of 0 makes every binary
 * operator throw, comparisons included.
 */
#pragma once

// A time as a count over a denominator chosen at run time (seconds = value / denominator), for
// clocks whose rate is only known from a stream's description.

#include <compare>
#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>

namespace korvane {

template <typename T> struct runtime_fixed_point_t {
    // std::is_integral_v holds for bool too, so bool has to be excluded by name.
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "value must be an integer");
    using value_type = T;

    T value = 0;
    // With 1 here a default object is the time 0, which can be added to or compared with others; 0
    // would make align throw.
    T denominator = 1;

    constexpr runtime_fixed_point_t() = default;
    constexpr runtime_fixed_point_t(T value_, T denominator_) : value(value_), denominator(denominator_) {}

    // A float has 24 significant bits, so counts above 16777216 may be rounded; exact work goes
    // through the operators instead.
    float seconds() const { return static_cast<float>(value) / static_cast<float>(denominator); }
};

namespace fixed_point_detail {

// Unsigned values wrap, as a 32-bit RTP clock does; signed ones throw rather than overflow.
template <typename T> T multiply(T a, T b) {
    if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(a * b);
    } else {
        T result{};
        if (__builtin_mul_overflow(a, b, &result))
            throw std::overflow_error("runtime_fixed_point_t value overflows");
        return result;
    }
}

template <typename T> T add(T a, T b) {
    if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(a + b);
    } else {
        T result{};
        if (__builtin_add_overflow(a, b, &result))
            throw std::overflow_error("runtime_fixed_point_t value overflows");
        return result;
    }
}

template <typename T> T subtract(T a, T b) {
    if constexpr (std::is_unsigned_v<T>) {
        // In uint32_t, 1 - 2 gives 4294967295.
        return static_cast<T>(a - b);
    } else {
        T result{};
        if (__builtin_sub_overflow(a, b, &result))
            throw std::overflow_error("runtime_fixed_point_t value overflows");
        return result;
    }
}

// The least common multiple of the two denominators; a clock rate of 0 (a description without
// one) has no common denominator with anything.
template <typename T> T common_denominator(T a, T b) {
    // Tested before std::gcd, since gcd(0, 0) is 0 and would become a divisor below; align divides
    // by both denominators as well.
    if (a == 0 || b == 0)
        throw std::runtime_error("runtime_fixed_point_t with denominator 0");
    T result{};
    // Dividing before multiplying keeps the intermediate values within the result's range: 90000
    // and 48000 have the gcd 6000, so the result is 90000 * 8 = 720000. Overflow throws for
    // unsigned types too, because a wrapped product would no longer be a multiple of both.
    if (__builtin_mul_overflow(a, static_cast<T>(b / std::gcd(a, b)), &result))
        throw std::overflow_error("runtime_fixed_point_t denominators have no common multiple in range");
    return result;
}

template <typename C, typename T> runtime_fixed_point_t<C> widen(const runtime_fixed_point_t<T>& t) {
    return {static_cast<C>(t.value), static_cast<C>(t.denominator)};
}

// Both values over their common denominator.
template <typename C> struct aligned_t {
    C a;
    C b;
    C denominator;
};

template <typename A, typename B>
auto align(const runtime_fixed_point_t<A>& a, const runtime_fixed_point_t<B>& b) {
    using C = std::common_type_t<A, B>;
    const auto wa = widen<C>(a);
    const auto wb = widen<C>(b);
    const C common = common_denominator(wa.denominator, wb.denominator);
    // Both divisions are exact. 1/90000 and 1/48000 become 8/720000 and 15/720000; with equal
    // denominators both factors are 1.
    return aligned_t<C>{multiply(wa.value, static_cast<C>(common / wa.denominator)),
                        multiply(wb.value, static_cast<C>(common / wb.denominator)), common};
}

} // namespace fixed_point_detail

template <typename A, typename B>
runtime_fixed_point_t<std::common_type_t<A, B>> operator+(const runtime_fixed_point_t<A>& a,
                                                          const runtime_fixed_point_t<B>& b) {
    // 1/2 + 1/3 becomes 3/6 + 2/6 and gives 5/6, while 1/4 + 1/4 gives 2/4.
    const auto aligned = fixed_point_detail::align(a, b);
    return {fixed_point_detail::add(aligned.a, aligned.b), aligned.denominator};
}

template <typename A, typename B>
runtime_fixed_point_t<std::common_type_t<A, B>> operator-(const runtime_fixed_point_t<A>& a,
                                                          const runtime_fixed_point_t<B>& b) {
    const auto aligned = fixed_point_detail::align(a, b);
    return {fixed_point_detail::subtract(aligned.a, aligned.b), aligned.denominator};
}

template <typename A, typename B>
bool operator==(const runtime_fixed_point_t<A>& a, const runtime_fixed_point_t<B>& b) {
    // Times are compared, not fields, so 1/2 equals 2/4. Scaling signed values can overflow and
    // throw here as well.
    const auto aligned = fixed_point_detail::align(a, b);
    return aligned.a == aligned.b;
}

template <typename A, typename B>
std::strong_ordering operator<=>(const runtime_fixed_point_t<A>& a, const runtime_fixed_point_t<B>& b) {
    const auto aligned = fixed_point_detail::align(a, b);
    // This is plain integer order, with no allowance for an unsigned clock that has wrapped: 0
    // sorts before 4294967295.
    return aligned.a <=> aligned.b;
}

template <typename T> std::ostream& operator<<(std::ostream& os, const runtime_fixed_point_t<T>& t) {
    return os << t.value << '/' << t.denominator << '(' << t.seconds() << ')';
}

template <typename T>
std::ostream& operator<<(std::ostream& os, const std::optional<runtime_fixed_point_t<T>>& t) {
    if (!t)
        return os << '-';
    return os << *t;
}

} // namespace korvane

using korvane::runtime_fixed_point_t;
