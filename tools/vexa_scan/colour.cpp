/*
 * Maps values to colours in two steps: a value's place on a scale becomes a level, and the level
 * picks an entry from a table interpolated between a few fixed stops. The scale ends are rounded
 * outwards.
 */
#include "colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vexa::scan {

namespace {

// The ramp's stops, evenly spaced: a perceptual ramp from dark blue through green to dark red.
constexpr double kStops[][3] = {{48, 18, 59}, {70, 134, 251}, {26, 228, 182}, {249, 186, 56}, {122, 4, 3}};
constexpr int kSegments = static_cast<int>(sizeof kStops / sizeof kStops[0]) - 1;

std::array<Rgb, kRampLevels> MakeRamp() {
    std::array<Rgb, kRampLevels> ramp{};
    for (int level = 0; level < kRampLevels; ++level) {
        // For level 128, t is 128 / 255 * 4, about 2.008: segment 2, 0.008 of the way along.
        double t = static_cast<double>(level) / (kRampLevels - 1) * kSegments;
        // At level 255 t is 4, and without the limit kStops[i + 1] would be read past the end; i =
        // 3 with f = 1 gives the last stop.
        int i = std::min(static_cast<int>(t), kSegments - 1);
        double f = t - i;
        auto at = [&](int k) {
            return static_cast<std::uint8_t>(std::lround(kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * f));
        };
        ramp[static_cast<std::size_t>(level)] = {at(0), at(1), at(2)};
    }
    return ramp;
}

}  // namespace

const std::array<Rgb, kRampLevels> &Ramp() {
    static const std::array<Rgb, kRampLevels> ramp = MakeRamp();
    return ramp;
}

int RampLevel(double t) {
    // Infinities count as 0 too, so positive infinity gets the low end's colour.
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    return static_cast<int>(std::lround(t * (kRampLevels - 1)));
}

std::string RampColour(double t) {
    const Rgb &c = Ramp()[static_cast<std::size_t>(RampLevel(t))];
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

ScaleEnds RangeEnds(double farthestMm) {
    double far = std::isfinite(farthestMm) ? farthestMm : 0;
    return {0, std::max(1000.0, std::ceil(far / 1000) * 1000)};
}

ScaleEnds HeightEnds(double lowestMm, double highestMm) {
    double lo = std::isfinite(lowestMm) ? std::floor(lowestMm / 500) * 500 : 0;
    double hi = std::isfinite(highestMm) ? std::ceil(highestMm / 500) * 500 : 0;
    // With both heights at 1000, lo and hi are 1000 and the scale becomes 1000 to 1500.
    return {lo, std::max(hi, lo + 500)};
}

}  // namespace vexa::scan
