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

#include "range/tables.h"

namespace vexa {

// The sample's temperature from its temperature byte.
inline double SampleTemperature(std::uint32_t temperatureByte) { return temperatureByte * 0.6023 + 5.3478; }

// The temperature correction for temperature T at interpolated range R, between bins l-1 and l
// with weight w: a polynomial in the range term g and the temperature term h (the sample's
// difference from the bins' reference temperature), summed term by term in a fixed order, each
// term multiplied left to right (coefficient, factors, power-of-two scale).
inline double TemperatureCorrection(const LookupTables &t, double T, double R, int l, double w) {
    const double t0 = t.binTemperatures[l - 1];
    const double ref = (static_cast<double>(t.binTemperatures[l]) - t0) * w + t0;
    const double h = (T - ref) * 13.846;
    const double g = (R - 327.68) * 0.390625;
    const float *c = t.temperatureCoefficients;
    double sum = static_cast<double>(c[0]) * g * g * 0x1p-13;
    sum = sum + 2.46875 * h;
    sum = sum + static_cast<double>(c[1]) * g * 0x1p-6;
    sum = sum + static_cast<double>(c[2]) * h * h * 0x1p-14;
    sum = sum + static_cast<double>(c[3]) * h * 0x1p-5;
    sum = sum + static_cast<double>(c[4]) * g * g * h * h * 0x1p-26;
    sum = sum + static_cast<double>(c[5]) * g * g * h * 0x1p-18;
    sum = sum + static_cast<double>(c[6]) * g * h * h * 0x1p-19;
    sum = sum + static_cast<double>(c[7]) * g * h * 0x1p-12;
    sum = sum + static_cast<double>(c[8]);
    return sum * 0.005;
}

// The first bin l from 1 on whose entry reaches s, within the row's bins; the row's fallback
// (0: none) when no entry does. Binary where the row allows it: same result as the linear scan.
inline int FindBin(const float *e, const RowSearch &row, double s) {
    const int last = row.last;
    if (row.sorted) {
        int first = 1;
        int count = last;  // entries 1 to last
        while (count > 0) {
            const int half = count / 2;
            if (static_cast<double>(e[first + half]) < s) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return first <= last ? first : row.fallback;
    }
    for (int k = 1; k <= last; ++k) {
        if (static_cast<double>(e[k]) >= s) return k;
    }
    return row.fallback;
}

// The calibrated range of scaled value s in row `row`, for a sample at temperature T.
inline double CorrectScaled(const TableSet &set, double s, std::uint32_t row, double T) {
    if (!std::isfinite(s)) return 0;
    const float *e = set.tables.uncorrectedRanges[row];
    int l = 1;
    if (!(static_cast<double>(e[0]) >= s)) {
        l = FindBin(e, set.search[row], s);
        if (l == 0) return 0;
    }
    double lo = e[l - 1];
    double hi = e[l];
    if (lo == 0) {  // move one bin to the right
        if (l == kRowBins - 1) return 0;
        ++l;
        lo = hi;
        hi = e[l];
    }
    if (hi == 0) {  // move one bin to the left
        if (l == 1) return 0;
        --l;
        hi = lo;
        lo = e[l - 1];
        if (hi == 0) return 0;
    }
    if (lo == 0) return 0;
    const double w = hi == lo ? 0.0 : (s - lo) / (hi - lo);
    const double r0 = set.tables.binRanges[l - 1];
    const double R = (static_cast<double>(set.tables.binRanges[l]) - r0) * w + r0;
    return R - TemperatureCorrection(set.tables, T, R, l, w);
}

// From uncorrected range to the scaled value s, for one card's resolution code and model: on
// card model 0 the integer range (as unsigned) with the sample-rate offset, lowered by 2 for
// code 128 and by 1 for codes 64 and 32; on other models the double range with the offset; then
// times 128 / code. Formed once per conversion call.
struct RangeScale {
    RangeScale(std::int32_t resolutionCode, std::int32_t cardModel)
        : model0(cardModel == 0),
          usable(resolutionCode != 0),
          adjust(cardModel != 0 ? 0.0 : resolutionCode == 128 ? 2.0 : resolutionCode == 64 || resolutionCode == 32 ? 1.0 : 0.0),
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
// TemperatureCorrection with the tables currently loaded (l from 1 to 62).
double TemperatureCorrection(double T, double R, int l, double w);

}  // namespace vexa
