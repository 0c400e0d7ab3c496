// Facts of the calibration that the library, the simulated sensor and the tools share: the cal
// values a calibration accepts and the layout of the lookup file's tables. Plain constants, no
// code: any part of the project may include this header.
#pragma once

#include <cstdint>

namespace vexa::calibration {

// The fine counter's period, in fine units, that a calibration accepts (both included).
constexpr std::int32_t kCalValueMin = 600;
constexpr std::int32_t kCalValueMax = 1000;

// The lookup file: at most kLookupBins bins (the entries of one row of uncorrected ranges), one
// row per row selector, and the coefficients of the temperature polynomial.
constexpr int kLookupBins = 63;
constexpr int kLookupRows = 256;
constexpr int kLookupCoefficients = 9;
// The sample-rate offset, the lookup file's last value, lies from -kSampleRateOffsetLimit to
// kSampleRateOffsetLimit (both included); any other last value marks a file of the older layout.
constexpr double kSampleRateOffsetLimit = 20.0;

}  // namespace vexa::calibration
