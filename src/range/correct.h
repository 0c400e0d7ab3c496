// Linearisation and temperature compensation of the uncorrected range.
//
// The uncorrected range, with the card's sample-rate offset added, is brought to the scale of
// resolution code 128 (the scale of the UncorrectedRanges entries); its place among the bins of
// the sample's row gives a bin index l and a weight w between bins l-1 and l; the calibrated
// range is interpolated from BinRanges with them, and a temperature correction is subtracted.
// Table entries are single precision, widened to double; all arithmetic is double.
//
// Choices where the calibration data offers no answer, all giving a range of 0 (the result for a
// row that offers no usable pair of bins):
// - a resolution code of 0 (no sample period set): the scale 128 / 0 does not exist;
// - a scaled value that is not finite (a double range made from a cal value of 0);
// - a row without an end of its positive entries in which no entry reaches the scaled value
//   (a row of zeros, as before any load, or 63 positive entries all below it), and zero
//   fallbacks that would step before bin 0 or past bin 62: the bins they need do not exist.
#pragma once

#include <cmath>
#include <cstdint>

#include "range/polynomial.h"
#include "range/tables.h"

namespace vexa {

// The sample's temperature from its temperature byte.
inline double SampleTemperature(std::uint32_t temperatureByte) {
    return temperatureByte * kTemperatureSlope + kTemperatureOffset;
}

// The correction for temperature T at interpolated range R between bins l-1 and l (1 to 99)
// with weight w: the reference temperature is interpolated like the range.
inline double TemperatureCorrection(const LookupTables &t, double T, double R, int l, double w) {
    const double t0 = t.binTemperatures[l - 1];
    const double ref = (static_cast<double>(t.binTemperatures[l]) - t0) * w + t0;
    double c[kCoefficients];
    for (int k = 0; k < kCoefficients; ++k) c[k] = t.temperatureCoefficients[k];
    return TemperaturePolynomial(c, T, ref, R);
}

// How many of the candidates of a row that is not guided lie below s: the search's chosen bin
// is one more (0 when entry 0 reaches s already). Each method gives the first candidate that
// reaches s, as a scan in row order does; a count beyond the last candidate selects the same
// outcome as the last.
inline int CandidatesBelow(const TableSet &set, std::uint32_t row, double s) {
    const float *c = set.candidates[row];
    const RowSearch rs = set.search[row];
    if (static_cast<double>(c[0]) >= s) return 0;
    if (rs.method == SearchMethod::kBinary) {
        int below = 0;
        for (int step = 32; step > 0; step /= 2) {
            below += static_cast<double>(c[below + step]) < s ? step : 0;
        }
        return below;
    }
    const int last = rs.last();
    for (int k = 1; k <= last; ++k) {
        if (static_cast<double>(c[k]) >= s) return k - 1;
    }
    return last;
}

// The bin l of finite scaled value s in a row that is not guided, after the search and the zero
// fallbacks: the pair is then entries l-1 and l; 0 when the row offers no usable pair.
inline int UnguidedBin(const TableSet &set, std::uint32_t row, double s) {
    return set.bin[row][CandidatesBelow(set, row, s)];
}

// The same in any row: guided rows by their guide.
inline int SearchBin(const TableSet &set, std::uint32_t row, double s) {
    const GuideEntry &g = set.guide[row][GuideBucket(static_cast<float>(s), set.guideBase, set.guideScale)];
    if (g.guided != 0) return static_cast<double>(g.threshold) < s ? g.above : g.below;
    return UnguidedBin(set, row, s);
}

// The calibrated range of scaled value s in row `row`, for a sample at temperature T.
inline double CorrectScaled(const TableSet &set, double s, std::uint32_t row, double T) {
    if (!std::isfinite(s)) return 0;
    const int l = SearchBin(set, row, s);
    if (l == 0) return 0;
    const double lo = set.pairs[row][l];
    const double hi = set.pairs[row][l + 1];
    const double w = hi == lo ? 0.0 : (s - lo) / (hi - lo);
    const BinSpan &b = set.span[l];
    const double R = b.rangeStep * w + b.range;
    const double ref = b.temperatureStep * w + b.temperature;
    return R - TemperaturePolynomial(set.coefficients, T, ref, R);
}

// From uncorrected range to the scaled value s, for one card's resolution code and model: on
// card model 0 the integer range (as unsigned) with the sample-rate offset, lowered by 2 for
// code 128 and by 1 for codes 64 and 32; on other models the double range with the offset; then
// times 128 / code. Formed once per conversion call.
struct RangeScale {
    RangeScale(std::int32_t resolutionCode, std::int32_t cardModel)
        : model0(cardModel == 0),
          usable(resolutionCode != 0),
          adjust(cardModel != 0                                 ? 0.0
                 : resolutionCode == 128                        ? 2.0
                 : resolutionCode == 64 || resolutionCode == 32 ? 1.0
                                                                : 0.0),
          scale(usable ? 128.0 / static_cast<double>(resolutionCode) : 0.0) {}

    // Only for a usable scale (a resolution code other than 0).
    double operator()(std::uint32_t integerRange, double doubleRange, double sampleRateOffset) const {
        const double x = (model0 ? static_cast<double>(integerRange) : doubleRange) + sampleRateOffset;
        return (x - adjust) * scale;  // x - 0.0 is x
    }

    bool model0;
    bool usable;
    double adjust;
    double scale;
};

// CorrectRange for one sample with a given table set. The row selector is bits 0 to 7 and the
// temperature byte bits 16 to 23 of selectorWord; the other bits are not read.
double CorrectRange(const TableSet &set, std::uint32_t integerRange, std::uint32_t selectorWord,
                    std::int32_t resolutionCode, double sampleRateOffset, double doubleRange, std::int32_t cardModel);
// The same with the tables currently loaded.
double CorrectRange(std::uint32_t integerRange, std::uint32_t selectorWord, std::int32_t resolutionCode,
                    double sampleRateOffset, double doubleRange, std::int32_t cardModel);
// TemperatureCorrection with the tables currently loaded (l from 1 to 99).
double TemperatureCorrection(double T, double R, int l, double w);

}  // namespace vexa
