/*
 * Rounds a model-dependent quotient of the sample period down to a power-of-two code, which also
 * scales the range divider on card model 1.
 */
#include "timing/resolution.h"

namespace vexa::timing {

namespace {

std::int32_t CodeOfQuotient(std::int64_t v) {
    if (v < 1) return 0;
    if (v > 128) return 128;
    std::int32_t code = 1;
    while (code * 2 <= v) code *= 2;
    return code;
}

}  // namespace

std::int32_t ResolutionCode(std::int64_t period, std::int32_t fValue, std::int32_t cardModel) {
    if (cardModel == 1) return CodeOfQuotient((40000 * period - 80000) / 100000);
    const std::int64_t divisor = static_cast<std::int64_t>(fValue) + 48;
    if (divisor == 0) return 0;
    const std::int64_t p = period >= 100 ? period - 30 : period;
    // Period 100 with fValue 0: 70 * 40 / 48 = 58, so the code is 32.
    return CodeOfQuotient(p * 40 / divisor);
}

Dividers DeriveDividers(std::uint32_t period) {
    return Dividers{period * 40u, 10u * static_cast<std::uint32_t>(ResolutionCode(period, 0, 1))};
}

}  // namespace vexa::timing
