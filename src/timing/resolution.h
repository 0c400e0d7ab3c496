// The resolution code that goes with a sample period, and the card dividers of card model 1.
#pragma once

#include <cstdint>

#include "vexa.h"

namespace vexa::timing {

// Accepted sample periods of VexaSetSamplePeriod (unsigned comparison).
constexpr std::uint32_t kMinSamplePeriodModel0 = 20;
constexpr std::uint32_t kMinSamplePeriodModel1 = 5;
constexpr std::uint32_t kMaxSamplePeriod = VEXA_MAX_SAMPLE_PERIOD;

// 0, or the largest power of two from 1 to 128 not above the quotient v of the period:
// card model 1: v = (40000 P - 80000) / 100000; any other model (model 0):
// v = (P' x 40) / (F + 48), with P' = P - 30 for P of 100 or more, else P. Integer division
// truncating toward zero, in 64 bits, so no product or sum overflows. v below 1 gives 0, above
// 128 gives 128. An F value of -48 leaves model 0 no divisor: that gives 0, the code of a
// period whose resolution cannot be derived (as for a quotient below 1).
std::int32_t ResolutionCode(std::int64_t period, std::int32_t fValue, std::int32_t cardModel);

struct Dividers {
    std::uint32_t sample;  // period x 40
    std::uint32_t range;   // 10 x the model-1 resolution code: 10 to 1280 for accepted periods
};

// The dividers of card model 1 for an accepted period (at most kMaxSamplePeriod).
Dividers DeriveDividers(std::uint32_t period);

}  // namespace vexa::timing
