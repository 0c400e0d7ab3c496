#include "sim/response.h"

#include <algorithm>
#include <cmath>

#include "range/polynomial.h"

namespace vexa::sim {

double TemperatureOfByte(std::uint8_t byte) { return byte * kTemperatureSlope + kTemperatureOffset; }

std::uint8_t TemperatureByte(double celsius) {
    if (!std::isfinite(celsius)) return 0;
    double v = std::round((celsius - kTemperatureOffset) / kTemperatureSlope);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The library's own correction polynomial (range/polynomial.h), weighted by the coefficients the
// lookup file carries, with the bins' reference temperature.
double TemperatureShift(const ResponseModel &m, double celsius, double rangeMm) {
    double c[kTemperatureCoefficients];
    for (int k = 0; k < kTemperatureCoefficients; ++k) c[k] = static_cast<double>(m.coefficients[k]);
    return TemperaturePolynomial(c, celsius, static_cast<double>(m.referenceTemperature), rangeMm);
}

// The shift changes by well under 1 % of the range per unit of range, so the fixed-point
// iteration contracts at once; 60 steps are far more than it ever needs.
double ApparentRange(const ResponseModel &m, double celsius, double trueMm) {
    double r = trueMm;
    for (int i = 0; i < 60; ++i) {
        double next = trueMm + TemperatureShift(m, celsius, r);
        if (std::fabs(next - r) < 1e-12 * (1.0 + std::fabs(r))) return next;
        r = next;
    }
    return r;
}

// Strictly increasing in R: the slope is at least 1 - 6 * 2pi / 3000 - 15 / 800 > 0.96 units of
// R (times unitsPerMm) for the default parameters.
double ScaledRange(const ResponseModel &m, int row, double apparentMm) {
    const double pi = 3.141592653589793;
    double weak = 1.0 - row / 255.0;
    double walk = m.walkMm * weak * weak;
    double ripple = m.rippleMm * (1.0 + 0.5 * row / 255.0) * std::sin(2.0 * pi * apparentMm / m.ripplePeriodMm + pi * row / 255.0);
    double bulge = m.bulgeMm * (1.0 - 0.5 * row / 255.0) * std::exp(-apparentMm / m.bulgeLengthMm);
    return m.unitsPerMm * (apparentMm + m.internalPathMm + walk + ripple + bulge);
}

double ResponseOf(const ResponseModel &m, int row, double celsius, double trueMm) {
    return ScaledRange(m, row, ApparentRange(m, celsius, trueMm));
}

std::uint32_t EncodeTimeWord(const Encoding &e, double scaled, double skew) {
    int code = e.resolutionCode < 1 ? 1 : e.resolutionCode;
    std::int64_t c = e.calValue < 1 ? 1 : e.calValue;
    double x = scaled * code / 128.0;
    double t;
    if (e.cardModel == 0) {
        // The library reads card model 0's range as a whole number and lowers it by 2 (code 128)
        // or 1 (codes 64, 32) before scaling: raise it here, and aim at the middle of the whole
        // number so that truncation gives the nearest one.
        x += code == 128 ? 2.0 : (code == 64 || code == 32) ? 1.0 : 0.0;
        double u = std::round(x - e.sampleRateOffset);
        t = (std::max(u, 0.0) + 0.5) / kModel0Factor;
    } else {
        t = std::max(x - e.sampleRateOffset, 0.0) / kModel1Factor;
    }
    std::int64_t fine = std::llround(t * static_cast<double>(c));
    std::int64_t periods = fine / c;
    std::int64_t phase = fine % c;
    // The fine counter reports the phase nearest the period edge: negative in the second half.
    std::int64_t b = 2 * phase < c ? phase : phase - c;
    skew = std::clamp(skew, -0.45, 0.45);
    double quarter = std::floor(4.0 * static_cast<double>(periods) + 4.0 * static_cast<double>(phase) / c + skew);
    std::uint32_t a = static_cast<std::uint32_t>(std::clamp(quarter, 0.0, 262143.0));
    return (a << 13) | (static_cast<std::uint32_t>(b) & 0x1FFFu);
}

}  // namespace vexa::sim

namespace vexa::sim {

namespace {
// Bounds of the slope and curvature of ScaledRange / unitsPerMm over every row and range.
double MinSlope(const ResponseModel &m) {
    const double pi = 3.141592653589793;
    return 1.0 - 1.5 * m.rippleMm * 2.0 * pi / m.ripplePeriodMm - m.bulgeMm / m.bulgeLengthMm;
}
double MaxCurvature(const ResponseModel &m) {
    const double pi = 3.141592653589793;
    double k = 2.0 * pi / m.ripplePeriodMm;
    return 1.5 * m.rippleMm * k * k + m.bulgeMm / (m.bulgeLengthMm * m.bulgeLengthMm);
}
}  // namespace

double LookupInterpolationBoundMm(const ResponseModel &m) {
    double h = m.binStepMm;
    return h * h / 8.0 * MaxCurvature(m) / MinSlope(m) * 1.01;
}

double QuantisationBoundMm(const ResponseModel &m, const Encoding &e) {
    int code = e.resolutionCode < 1 ? 1 : e.resolutionCode;
    double c = e.calValue < 1 ? 1.0 : static_cast<double>(e.calValue);
    double halfUnits = e.cardModel == 0 ? 0.5 + 0.5 * kModel0Factor / c : 0.5 * kModel1Factor / c;
    return halfUnits * 128.0 / code / m.unitsPerMm / MinSlope(m) * 1.01;
}

}  // namespace vexa::sim
