/*
 * Derives a sample's point, panorama cell and band flag from one direction vector, so they agree
 * with each other. No sample depends on another, and the caller supplies room for count points.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace vexa::scan {

namespace {

// sin(kTopViewBandDegrees): the band about the horizontal, as a bound on the direction's z.
const double kTopBandSine = std::sin(kTopViewBandDegrees * kPi / 180);

}  // namespace

void Direction(double angle1, double angle2, double out[3]) {
    double c2 = std::cos(angle2);
    out[0] = c2 * std::cos(angle1);
    out[1] = c2 * std::sin(angle1);
    out[2] = std::sin(angle2);
}

void Locate(const ProcessedSample *samples, std::size_t count, SamplePoint *points) {
    for (std::size_t i = 0; i < count; ++i) {
        const ProcessedSample &s = samples[i];
        SamplePoint &p = points[i];
        double *d = p.direction;
        Direction(s.angle1, s.angle2, d);
        p.valid = !s.invalid && std::isfinite(s.range) && s.range > 0;
        for (int k = 0; k < 3; ++k) p.point[k] = s.range * d[k];
        p.cell = -1;
        p.inTopBand = false;
        // Only unusable angles stop here: a sample without a return still gets its cell.
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) continue;
        // Rounding could push z just past 1, where asin gives NaN.
        double elevation = std::asin(std::clamp(d[2], -1.0, 1.0)), azimuth = std::atan2(d[1], d[0]);
        // Azimuth 0 falls in column 90; azimuth -180 computes 180 and is clamped to 179.
        int col = std::clamp(static_cast<int>((kPi - azimuth) / (2 * kPi) * kPanoColumns), 0, kPanoColumns - 1);
        int row = std::clamp(static_cast<int>((kPi / 2 - elevation) / kPi * kPanoRows), 0, kPanoRows - 1);
        p.cell = row * kPanoColumns + col;
        p.inTopBand = std::fabs(d[2]) <= kTopBandSine;
    }
}

}  // namespace vexa::scan
