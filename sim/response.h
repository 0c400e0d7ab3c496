// The simulated QV7200's range response: how a true range becomes the time word a sample
// carries, so that the library's range chain (coarse/fine combination, card model scale,
// resolution scale, lookup interpolation, temperature correction) gives the true range back.
//
// The chain, forward:
//   true range D (mm), temperature T, row r
//   -> apparent range R: the range the sensor would report at the bins' reference temperature,
//      the solution of R - TemperatureShift(T, R) = D (the sensor reads long when warm)
//   -> scaled range s = ScaledRange(r, R): the sensor's time of flight on the scale of
//      resolution code 128, smooth and strictly increasing in R, with a row-dependent walk
//      (weak returns trigger late) and ripple, and a near-field bulge
//   -> uncorrected range u = s * code / 128 (the sensor accumulates `code` pulses per sample),
//      less the sample-rate offset, plus the card model 0 low-resolution adjustment
//   -> time count t = u / (card model factor), in fine-counter periods
//   -> time word: coarse count (quarter periods, latched with a skew of under half a quarter)
//      and a signed fine count (the phase within the period, -c/2 to c/2 - 1 fine units).
// The calibration lookup file (sim/lookup_gen.h) samples ScaledRange at the bins, so the only
// differences between the scene's range and the library's result are the lookup's linear
// interpolation error, the time quantisation of the fine counter (and, on card model 0, of the
// integer uncorrected range) and the float rounding of the tables.
//
// Plain standard C++, no state: every function depends on its arguments only.
#pragma once

#include <array>
#include <cstdint>

#include "api/calibration.h"

namespace vexa::sim {

constexpr int kLookupBins = calibration::kLookupBins;
constexpr int kLookupRows = calibration::kLookupRows;
constexpr int kTemperatureCoefficients = calibration::kLookupCoefficients;

// Temperature of a sample's temperature byte, as the sensor encodes it (the slope and offset of
// range/polynomial.h).
double TemperatureOfByte(std::uint8_t byte);
// The byte whose temperature is nearest to celsius (clamped to 0..255).
std::uint8_t TemperatureByte(double celsius);

// Scale of the card models: uncorrected range per fine-counter period.
constexpr double kModel0Factor = 10.48576;
constexpr double kModel1Factor = 104.8576;

// The parameters of one simulated sensor. Values that go into the lookup file are floats so that
// the file holds them exactly and the forward model uses what the library reads.
struct ResponseModel {
    double unitsPerMm = 10.0;        // scaled-range units per millimetre
    double internalPathMm = 180.0;   // fixed delay of the sensor's optics and electronics
    double walkMm = 30.0;            // extra apparent range of the weakest return (row 0)
    double rippleMm = 4.0;           // ripple amplitude at row 0 (rises to 6 mm at row 255)
    double ripplePeriodMm = 3000.0;
    double bulgeMm = 15.0;           // near-field excess, decaying over bulgeLengthMm
    double bulgeLengthMm = 800.0;
    double minRangeMm = 100.0;       // no return nearer (the receiver is still blind)
    double maxRangeMm = 12000.0;     // no return beyond
    float binStepMm = 200.0f;        // bin b lies at b * binStepMm (bins 0 to 62: 0 to 12.4 m)
    float referenceTemperature = 30.0f;
    std::array<float, kTemperatureCoefficients> coefficients{0.25f, 2.0f, 10.0f, 40.0f, 0.0078125f,
                                                             0.015625f, 0.125f, 1.0f, 100.0f};
    float sampleRateOffset = 1.5f;   // the lookup file's last value

    // The default scanner, whose lookup file ships as data/qv7200-sim.lut.
    static ResponseModel Default() { return ResponseModel{}; }

    float binRange(int bin) const { return binStepMm * static_cast<float>(bin); }
};

// The library's temperature correction for temperature T and range R at the bins' reference
// temperature: what the sensor adds to a range when it is at T.
double TemperatureShift(const ResponseModel &m, double celsius, double rangeMm);
// The apparent range R with R - TemperatureShift(T, R) = trueMm.
double ApparentRange(const ResponseModel &m, double celsius, double trueMm);
// The scaled range (resolution code 128) of apparent range R on row `row` (0 to 255).
double ScaledRange(const ResponseModel &m, int row, double apparentMm);
// ScaledRange(row, ApparentRange(T, D)).
double ResponseOf(const ResponseModel &m, int row, double celsius, double trueMm);

// Bound of the lookup's linear interpolation error, in mm of calibrated range, for every row and
// every range the sensor returns: with bins h apart in apparent range, interpolating R = f(s),
// f the inverse of ScaledRange, errs by at most h^2 / 8 * max|S''| / min S' (S = ScaledRange /
// unitsPerMm as a function of R), and the temperature correction scales that by 1 + max|C'|,
// well under 1.01.
double LookupInterpolationBoundMm(const ResponseModel &m);

// How the card turns a scaled range into a time word.
struct Encoding {
    int cardModel = 1;            // 0 or 1
    int resolutionCode = 128;     // 1 to 128 (0 is taken as 1)
    double sampleRateOffset = 0;  // subtracted here, added back by the library
    std::uint32_t calValue = 800; // fine-counter period in fine units
};

// The time word of a valid sample with scaled range s. skew (quarter periods, |skew| < 0.5)
// is the coarse counter's latching offset; the combination tolerates it. Returns the word with
// the invalid bit clear; coarse counts beyond 18 bits saturate.
std::uint32_t EncodeTimeWord(const Encoding &e, double scaled, double skew);
// Bound of the time quantisation, in mm of calibrated range: half a fine unit of the time count
// (card model 1), or half a whole uncorrected unit plus half a fine unit (card model 0), carried
// through the resolution scale 128 / code and the sensor's slope.
double QuantisationBoundMm(const ResponseModel &m, const Encoding &e);

// The time word of a sample without a return: invalid bit set, coarse count saturated.
constexpr std::uint32_t kNoReturnTimeWord = 0x80000000u | (0x3FFFFu << 13);

}  // namespace vexa::sim
