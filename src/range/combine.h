// The time word of a sample and its uncorrected range.
//
// The card measures each sample's time of flight with two counters: a coarse count, four per
// period of the fine counter, and a signed fine count that places the measurement within that
// period, whose length in fine units is the card's cal value. Combining them gives the time
// count; scaling it by the card model's factor gives the uncorrected range, as a double and
// truncated to an integer.
//
// Everything here is inline because the conversion loop runs it for every sample; the few
// routines behind it are defined in combine.cpp.
#pragma once

#include <cstdint>
#include <limits>

namespace vexa {

constexpr std::uint32_t kInvalidBit = 0x80000000u;

// Fine count: bits 0 to 12, sign-extended from bit 12 (-4096 to 4095).
inline std::int32_t FineCount(std::uint32_t timeWord) {
    return static_cast<std::int32_t>(timeWord & 0x1FFFu) - static_cast<std::int32_t>((timeWord & 0x1000u) << 1);
}
// Coarse count of a valid sample: bits 13 to 30.
inline std::int32_t CoarseCount(std::uint32_t timeWord) {
    return static_cast<std::int32_t>((timeWord >> 13) & 0x3FFFFu);
}

// b / 0 as IEEE arithmetic has it, without dividing by zero.
inline double QuotientOfZeroPeriod(std::int32_t b) {
    if (b == 0) return std::numeric_limits<double>::quiet_NaN();
    return b > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

// Writes "*** Not valid 5 ***\n" to standard output, then to standard error: the report of a
// fine count beyond 4.5 quarter periods. Out of line: the conversion loop rarely needs it.
void ReportFineCountBeyondPeriod();

// The time count of coarse count a, fine count b and cal value c: whole periods from the coarse
// count (four counts a period) plus b / c. Which whole period applies depends on the quarter
// period in which b lies; every bound is an exact multiple of c / 8, so the double comparisons
// are exact. A negative b is taken as b + c one period earlier. A fine count beyond 4.5 quarter
// periods is reported on both standard streams and uses the coarse count undivided; it is no
// failure. Whole periods are formed in 64 bits, so no coarse count overflows.
//
// A cal value of 0 (a card never calibrated) has no period: the quotient b / 0 follows IEEE
// arithmetic (NaN for b = 0, an infinity otherwise), and so does the time count. Every consumer
// of the time count turns a non-finite value into 0: the integer range (TruncateToInt32) and the
// sample's range (conversion).
inline double CombineCoarseFine(std::int32_t a, std::int32_t b, std::int32_t c) {
    const double q = c * 0.25;
    const double f = c != 0 ? static_cast<double>(b) / static_cast<double>(c) : QuotientOfZeroPeriod(b);
    const double fine = b;
    const std::int64_t coarse = a;
    std::int64_t n;
    if (b >= 0) {
        if (fine <= 1.5 * q) {
            n = (coarse + 1) / 4;
        } else if (fine <= 2.5 * q) {
            n = coarse / 4;
        } else if (fine <= 3.5 * q) {
            n = (coarse - 1) / 4;
        } else if (fine <= 4.5 * q) {
            n = (coarse - 2) / 4;
        } else {
            n = coarse;
            ReportFineCountBeyondPeriod();
        }
    } else {
        if (fine <= -2.5 * q) {
            n = (coarse + 1) / 4 + 1;
        } else if (fine <= -1.5 * q) {
            n = coarse / 4 + 1;
        } else if (fine <= -0.5 * q) {
            n = (coarse - 1) / 4 + 1;
        } else {
            n = (coarse - 2) / 4 + 1;
        }
    }
    return static_cast<double>(n) + f;
}

// Truncation toward zero into a signed 32-bit integer. A double that is not finite or does not
// fit (reachable only from a cal value of 0) gives 0 rather than an undefined conversion.
inline std::int32_t TruncateToInt32(double d) {
    if (d > -2147483649.0 && d < 2147483648.0) return static_cast<std::int32_t>(d);
    return 0;
}

// Scale from time count to uncorrected range: 2^20 / 10^5 on card model 0, 2^20 / 10^4 on every
// other model value.
inline double ModelRangeFactor(std::int32_t cardModel) { return cardModel == 0 ? 10.48576 : 104.8576; }

// The uncorrected range of a valid time word with the given cal value and card model.
inline void UncorrectedRange(std::uint32_t timeWord, std::int32_t calValue, std::int32_t cardModel,
                             std::int32_t &integerRange, double &doubleRange) {
    const double timeCount = CombineCoarseFine(CoarseCount(timeWord), FineCount(timeWord), calValue);
    doubleRange = timeCount * ModelRangeFactor(cardModel);
    integerRange = TruncateToInt32(doubleRange);
}

// Uncorrected range of one sample of an open card, with the card's cal value and model. Returns
// 1, or 0 with nothing written when the card checks fail or the time word's invalid bit is set.
std::int32_t ScaleRawRange(std::uint32_t card, std::uint32_t timeWord, std::int32_t &integerRange, double &doubleRange);

}  // namespace vexa
