// Range correction for single samples; the conversion loop uses the same inline steps.
#include "range/correct.h"

namespace vexa {

// Turns one sample's raw range into a calibrated, temperature-corrected one; the overloads without
// a table argument open a reader on the loaded tables and delegate.
double CorrectRange(const TableSet &set, std::uint32_t integerRange, std::uint32_t selectorWord,
                    std::int32_t resolutionCode, double sampleRateOffset, double doubleRange, std::int32_t cardModel) {
    const RangeScale scale(resolutionCode, cardModel);
    if (!scale.usable) return 0;
    // On model 0 with code 64 and offset 0, 1002 becomes (1002 - 1) * 2 = 2002.
    const double s = scale(integerRange, doubleRange, sampleRateOffset);
    return CorrectScaled(set, s, selectorWord & 0xFFu, SampleTemperature((selectorWord >> 16) & 0xFFu));
}

double CorrectRange(std::uint32_t integerRange, std::uint32_t selectorWord, std::int32_t resolutionCode,
                    double sampleRateOffset, double doubleRange, std::int32_t cardModel) {
    // Named so it outlives the call, which works on a reference obtained through it.
    TableReader set;
    return CorrectRange(*set, integerRange, selectorWord, resolutionCode, sampleRateOffset, doubleRange, cardModel);
}

double TemperatureCorrection(double T, double R, int l, double w) {
    TableReader set;
    return TemperatureCorrection(set->tables, T, R, l, w);
}

}  // namespace vexa
