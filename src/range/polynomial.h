// The temperature polynomial: the correction that the range correction subtracts from an
// interpolated range R for a sample at temperature T, whose bins' reference temperature is ref.
//
// It is a sum of ten terms in the range term g = (R - 327.68) * 25/64 and the temperature term
// h = (T - ref) * 13.846; each term is a coefficient (one of the lookup file's c0 to c8, or a
// constant) times powers of g and h times a power-of-two scale, and the sum times 0.005 is the
// correction. kTemperatureTerms lists the terms in the order they are summed. Every evaluation of
// the polynomial (the portable conversion, the AVX2 kernel, the simulated sensor's response) goes
// through EvaluateTemperatureTerms, which fixes the order of every operation, so that all of them
// give the same bits: each term is multiplied left to right (coefficient, the factors g, then
// the factors h, then the scale), and the terms are added one by one from the first.
#pragma once

#include <cstddef>
#include <utility>

namespace vexa {

// The sample's temperature from its temperature byte: byte * slope + offset.
constexpr double kTemperatureSlope = 0.6023;
constexpr double kTemperatureOffset = 5.3478;

constexpr double kRangeTermOrigin = 327.68;      // g = (R - origin) * factor
constexpr double kRangeTermFactor = 0.390625;    // 25/64
constexpr double kTemperatureTermFactor = 13.846;  // h = (T - ref) * factor
constexpr double kCorrectionFactor = 0.005;      // the correction is the sum times this

// One term: coefficient * g^gPower * h^hPower * scale. `coefficient` is the index of the lookup
// file's coefficient (0 to 8), or kFixedCoefficient for the constant `constant`.
struct PolynomialTerm {
    int coefficient;
    double constant;
    int gPower;
    int hPower;
    double scale;
};

constexpr int kFixedCoefficient = -1;

inline constexpr PolynomialTerm kTemperatureTerms[] = {
    {0, 0.0, 2, 0, 0x1p-13},
    {kFixedCoefficient, 2.46875, 0, 1, 1.0},  // 79/32: with c3's term, h * (79 + c3) / 32
    {1, 0.0, 1, 0, 0x1p-6},
    {2, 0.0, 0, 2, 0x1p-14},
    {3, 0.0, 0, 1, 0x1p-5},
    {4, 0.0, 2, 2, 0x1p-26},
    {5, 0.0, 2, 1, 0x1p-18},
    {6, 0.0, 1, 2, 0x1p-19},
    {7, 0.0, 1, 1, 0x1p-12},
    {8, 0.0, 0, 0, 1.0},
};
constexpr std::size_t kTemperatureTermCount = sizeof kTemperatureTerms / sizeof kTemperatureTerms[0];

// The templates below are always inlined, also into the AVX2 kernel's functions, where V is a
// vector of four doubles: no vector ever crosses a call, so the warning that such a call would
// change the ABI outside AVX code does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace detail {

template <int Power, class V>
[[gnu::always_inline]] inline V TimesPower(V p, V x) {
    if constexpr (Power > 0)
        return TimesPower<Power - 1>(p * x, x);
    else
        return p;
}

template <std::size_t I, bool Prescaled, class V, class Coefficient, class Constant>
[[gnu::always_inline]] inline V TermValue(const Coefficient &coefficient, const Constant &constant, V g, V h) {
    constexpr PolynomialTerm t = kTemperatureTerms[I];
    V p;
    if constexpr (t.coefficient == kFixedCoefficient)
        p = constant(t.constant);
    else
        p = coefficient(t.coefficient);
    p = TimesPower<t.hPower>(TimesPower<t.gPower>(p, g), h);
    if constexpr (!Prescaled && t.scale != 1.0) p = p * constant(t.scale);
    return p;
}

// Adds term I of all N evaluations, term by term in all of them, so that their chains of
// additions overlap. The first term starts the sum (0 + x is not x for x = -0).
template <std::size_t I, bool Prescaled, int N, class V, class Coefficient, class Constant>
[[gnu::always_inline]] inline void AddTerm(const Coefficient &coefficient, const Constant &constant, const V *g,
                                           const V *h, V *sum) {
    for (int n = 0; n < N; ++n) {
        const V term = TermValue<I, Prescaled>(coefficient, constant, g[n], h[n]);
        if constexpr (I == 0)
            sum[n] = term;
        else
            sum[n] = sum[n] + term;
    }
}

template <bool Prescaled, int N, class V, class Coefficient, class Constant, std::size_t... I>
[[gnu::always_inline]] inline void SumTerms(const Coefficient &coefficient, const Constant &constant, const V *g,
                                            const V *h, V *sum, std::index_sequence<I...>) {
    (AddTerm<I, Prescaled, N>(coefficient, constant, g, h, sum), ...);
}

}  // namespace detail

// The correction of N evaluations at once from their range and temperature terms g[n] and h[n]:
// result[n] = sum of the terms times kCorrectionFactor. V is double or a vector of doubles with
// the arithmetic operators; coefficient(k) gives coefficient k as a V, constant(x) the constant
// x as a V. With Prescaled, coefficient(k) is already multiplied by its term's scale, and the
// scales are not applied again: multiplying by a power of two commutes with rounding while no
// value leaves the normal range, so the bits are the same there (the caller checks the range).
template <bool Prescaled, int N, class V, class Coefficient, class Constant>
[[gnu::always_inline]] inline void EvaluateTemperatureTerms(const Coefficient &coefficient, const Constant &constant,
                                                            const V *g, const V *h, V *result) {
    V sum[N];
    detail::SumTerms<Prescaled, N>(coefficient, constant, g, h, sum,
                                   std::make_index_sequence<kTemperatureTermCount>());
    for (int n = 0; n < N; ++n) result[n] = sum[n] * constant(kCorrectionFactor);
}

#pragma GCC diagnostic pop

// The range and temperature terms.
inline double RangeTerm(double R) { return (R - kRangeTermOrigin) * kRangeTermFactor; }
inline double TemperatureTerm(double T, double ref) { return (T - ref) * kTemperatureTermFactor; }

// The correction at temperature T, reference temperature ref and interpolated range R, with the
// coefficients c0 to c8 widened to double.
inline double TemperaturePolynomial(const double *c, double T, double ref, double R) {
    const double g = RangeTerm(R);
    const double h = TemperatureTerm(T, ref);
    double result;
    EvaluateTemperatureTerms<false, 1>([c](int k) { return c[k]; }, [](double x) { return x; }, &g, &h, &result);
    return result;
}

}  // namespace vexa
