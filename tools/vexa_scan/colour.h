// The colour rule of every view of a scan (the SVG picture, the live page's views from above,
// its panorama and its 3D view): one ramp, and the ends of the scale each quantity is coloured
// on. The live page is sent this table and the ends (live_state.h), so it has no copy of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vexa::scan {

struct Rgb {
    std::uint8_t r, g, b;
};

// The ramp in kRampLevels steps, from dark blue (level 0, the scale's low end) through green to
// dark red (the high end). A value's level is round(t * (kRampLevels - 1)), t its place on the
// scale clamped to [0, 1] (none: 0).
constexpr int kRampLevels = 256;
const std::array<Rgb, kRampLevels> &Ramp();
int RampLevel(double t);
// "#rrggbb" of the level of t.
std::string RampColour(double t);

// The ends of a scale, in the quantity's unit; never equal.
struct ScaleEnds {
    double low, high;
    double place(double v) const { return (v - low) / (high - low); }
};
// Range (mm): 0 to the farthest return rounded up to a whole metre, at least 1 m.
ScaleEnds RangeEnds(double farthestMm);
// Height (mm, z up from the sensor): the lowest and highest point rounded out to half metres,
// at least half a metre apart.
ScaleEnds HeightEnds(double lowestMm, double highestMm);
// Signal: the sample's signal byte, 0 to 255.
constexpr ScaleEnds kSignalEnds{0, 255};

}  // namespace vexa::scan
