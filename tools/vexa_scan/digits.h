// The digits of the numbers vexa-scan writes into its CSV, a row at a time: integers, and doubles
// with a fixed number of digits after the point, exactly as std::to_chars (chars_format::fixed,
// that precision) writes them, which is what printf writes in the "C" locale. A double is
// written as a scaled integer: v times 10^precision, rounded to the nearest integer, its digits
// split at the point. That is the same number as to_chars's correctly rounded decimal whenever
// the product's rounding cannot carry it across a half: the product is then rounded as the
// exact value is. Every other value (a product rounded onto a half, an exact tie among them,
// 2^52 or more once scaled, not finite) goes to to_chars itself. tools/tests/digits_test.cpp compares
// both over the doubles the writers meet and the boundary cases.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vexa::scan {

// Room the writers below need at `at`: the longest integer, and the longest fixed-point double
// (DBL_MAX has 309 digits before the point).
constexpr std::size_t kIntegerRoom = 20, kFixedRoom = 1 + 309 + 1 + 9;

namespace digits_detail {

// "00" to "99".
struct Pairs {
    char text[200];
    constexpr Pairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr Pairs kPairs{};

inline void PutPair(char *at, std::uint32_t v) { std::memcpy(at, kPairs.text + 2 * v, 2); }

constexpr std::uint64_t Power10(int n) { return n == 0 ? 1 : 10 * Power10(n - 1); }

// Exactly `n` digits of v < 10^n, leading zeros included.
template <int N>
inline char *PutWidth(char *at, std::uint32_t v) {
    if constexpr (N % 2 == 1) at[0] = static_cast<char>('0' + v / static_cast<std::uint32_t>(Power10(N - 1)));
    std::uint32_t rest = v % static_cast<std::uint32_t>(Power10(N - N % 2));
    for (int k = N; k >= 2; k -= 2, rest /= 100) PutPair(at + k - 2, rest % 100);
    return at + N;
}

}  // namespace digits_detail

namespace digits_detail {

// The digits of v < 2^32, written backwards from their end.
inline char *PutSmall(char *at, std::uint32_t v) {
    int n = 1;
    for (std::uint32_t bound : {10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u}) {
        if (v < bound) break;
        ++n;
    }
    char *end = at + n, *p = end;
    for (; v >= 100; v /= 100) {
        p -= 2;
        PutPair(p, v % 100);
    }
    if (v >= 10)
        PutPair(p - 2, v);
    else
        p[-1] = static_cast<char>('0' + v);
    return end;
}

}  // namespace digits_detail

// Exactly N digits of v < 10^N, leading zeros included.
template <int N>
inline char *PutPadded(char *at, std::uint32_t v) {
    return digits_detail::PutWidth<N>(at, v);
}

// v's decimal digits, as std::to_chars writes them.
inline char *PutUnsigned(char *at, std::uint64_t v) {
    if (v <= 0xffffffffu) return digits_detail::PutSmall(at, static_cast<std::uint32_t>(v));
    // The upper digits, then the lower nine, leading zeros included.
    const std::uint64_t high = v / 1000000000;
    at = high <= 0xffffffffu ? digits_detail::PutSmall(at, static_cast<std::uint32_t>(high)) : PutUnsigned(at, high);
    return digits_detail::PutWidth<9>(at, static_cast<std::uint32_t>(v % 1000000000));
}

inline char *PutSigned(char *at, std::int64_t v) {
    if (v >= 0) return PutUnsigned(at, static_cast<std::uint64_t>(v));
    *at++ = '-';
    return PutUnsigned(at, 0 - static_cast<std::uint64_t>(v));
}

// v with Precision digits after the point (1 to 9): the characters std::to_chars(at, ..., v,
// std::chars_format::fixed, Precision) writes; kFixedRoom of room.
template <int Precision>
inline char *PutFixed(char *at, double v) {
    static_assert(Precision >= 1 && Precision <= 9, "a fraction that fits 32 bits");
    constexpr std::uint64_t kScale = digits_detail::Power10(Precision);
    // The scaled magnitude, and where it lies from the half between the integers about it.
    // Below 2^52 the half is a double and a - floor(a) - 0.5 is exact (where a is below 0.25 it
    // may round, but it stays far from 0). Rounding is monotone: the exact product lies on the
    // same side of a half that is a double as its rounding a does, unless a is that half.
    const double a = std::fabs(v * static_cast<double>(kScale));
    if (a < 0x1p52) {  // false for NaN
        const double whole = std::floor(a), half = a - whole - 0.5;
        if (half != 0) {
            const std::uint64_t n = static_cast<std::uint64_t>(whole) + (half > 0 ? 1 : 0);
            // The sign is v's own: -0.0001 is "-0.000" at three digits, as to_chars writes it.
            if (std::signbit(v)) *at++ = '-';
            if (n <= 0xffffffffu) {
                const auto small = static_cast<std::uint32_t>(n);
                at = digits_detail::PutSmall(at, small / static_cast<std::uint32_t>(kScale));
                *at++ = '.';
                return digits_detail::PutWidth<Precision>(at, small % static_cast<std::uint32_t>(kScale));
            }
            at = PutUnsigned(at, n / kScale);
            *at++ = '.';
            return digits_detail::PutWidth<Precision>(at, static_cast<std::uint32_t>(n % kScale));
        }
    }
    return std::to_chars(at, at + kFixedRoom, v, std::chars_format::fixed, Precision).ptr;
}

}  // namespace vexa::scan
