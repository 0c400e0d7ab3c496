// The colour rule of every view: the ramp's ends and levels, and each scale's ends on both sides
// of their rounding.
#include "colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexa::scan {
namespace {

TEST(Colour, TheRampRunsFromDarkBlueToDarkRedInItsLevels) {
    const auto &ramp = Ramp();
    EXPECT_EQ(ramp.front().r, 48);
    EXPECT_EQ(ramp.front().b, 59);
    EXPECT_EQ(ramp.back().r, 122);
    EXPECT_EQ(ramp.back().b, 3);
    EXPECT_EQ(RampColour(0), "#30123b");
    EXPECT_EQ(RampColour(1), "#7a0403");
    // A place on the scale is clamped, and none is the low end.
    struct Case {
        double t;
        int level;
    } cases[] = {{-1, 0}, {0, 0}, {0.5 / 255 - 1e-9, 0}, {0.5 / 255 + 1e-9, 1}, {0.5, 128},
                 {1, 255}, {7, 255}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const Case &c : cases) EXPECT_EQ(RampLevel(c.t), c.level) << c.t;
}

TEST(Colour, RangeEndsAtTheFarthestReturnRoundedUpToAWholeMetreAtLeastOne) {
    struct Case {
        double farthest, high;
    } cases[] = {{0, 1000}, {1, 1000}, {1000, 1000}, {1000.001, 2000}, {5688.6, 6000}, {6000, 6000},
                 {std::numeric_limits<double>::quiet_NaN(), 1000}};
    for (const Case &c : cases) {
        ScaleEnds e = RangeEnds(c.farthest);
        EXPECT_EQ(e.low, 0) << c.farthest;
        EXPECT_EQ(e.high, c.high) << c.farthest;
    }
}

TEST(Colour, HeightEndsAtTheLowestAndHighestPointRoundedOutToHalfMetres) {
    struct Case {
        double lowest, highest, low, high;
    } cases[] = {{-1200, 1800, -1500, 2000}, {-1500, 2000, -1500, 2000}, {-1500.1, 2000.1, -2000, 2500},
                 {0, 0, 0, 500},             {250, 250, 0, 500},          {500, 500, 500, 1000},
                 {-0.1, 0.1, -500, 500}};
    for (const Case &c : cases) {
        ScaleEnds e = HeightEnds(c.lowest, c.highest);
        EXPECT_EQ(e.low, c.low) << c.lowest << " to " << c.highest;
        EXPECT_EQ(e.high, c.high) << c.lowest << " to " << c.highest;
        EXPECT_EQ(e.place(e.low), 0);
        EXPECT_EQ(e.place(e.high), 1);
    }
}

}  // namespace
}  // namespace vexa::scan
