// Where a converted sample lies: the beam's direction of the two angles worked out by hand, the
// point along it, which samples are points at all, and their place in the picture's views. The
// Python package computes the same points with numpy (python/vexa/geometry.py); its tests hold
// them against this code's PLY files.
#include "geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "case_table.h"

namespace vexa::scan {
namespace {

// The directions of the table shared with the simulated scene and the Python package.
struct DirectionCase {
    std::string name;
    double angle1, angle2;  // radians
    double expected[3];     // x ahead, y left, z up
};

std::vector<DirectionCase> Directions() {
    std::vector<DirectionCase> cases;
    for (const auto &f : test::ReadCaseTable("beams.txt", 4)) {
        if (f[0] != "direction") continue;
        const std::vector<double> a = test::Numbers(f[1]), d = test::Numbers(f[2]);
        cases.push_back({f[3], a.at(0), a.at(1), {d.at(0), d.at(1), d.at(2)}});
    }
    return cases;
}

ProcessedSample Sample(double angle1, double angle2, double range, int invalid = 0) {
    ProcessedSample s{};
    s.angle1 = angle1;
    s.angle2 = angle2;
    s.range = range;
    s.invalid = invalid;
    return s;
}

TEST(Geometry, DirectionsAreTheHandWorkedOnesAndPointsLieAlongThem) {
    const std::vector<DirectionCase> directions = Directions();
    ASSERT_GE(directions.size(), 8u) << "tests/data/beams.txt not read";
    for (const DirectionCase &c : directions) {
        SCOPED_TRACE(c.name);
        double d[3];
        Direction(c.angle1, c.angle2, d);
        const double range = 2345.5;  // mm
        ProcessedSample s = Sample(c.angle1, c.angle2, range);
        SamplePoint p{};
        Locate(&s, 1, &p);
        EXPECT_TRUE(p.valid);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d[k], c.expected[k], 1e-15) << k;
            EXPECT_EQ(p.direction[k], d[k]) << k;
            EXPECT_NEAR(p.point[k], range * c.expected[k], 1e-11) << k;
        }
        EXPECT_NEAR(std::hypot(p.point[0], p.point[1], p.point[2]), range, 1e-9);
    }
}

// The samples of the shared table (tests/data/beams.txt), at one direction.
TEST(Geometry, OnlyValidSamplesOfAFiniteRangeAbove0ArePoints) {
    int cases = 0;
    for (const auto &f : test::ReadCaseTable("beams.txt", 4)) {
        if (f[0] != "sample") continue;
        ++cases;
        SCOPED_TRACE(f[3]);
        const std::vector<double> v = test::Numbers(f[1]);
        const ProcessedSample sample = Sample(0.3, 0.1, v.at(0), static_cast<int>(v.at(1)));
        SamplePoint p{};
        Locate(&sample, 1, &p);
        EXPECT_EQ(p.valid, f[2] == "1");
        // A sample without a point still has its direction and its place in the panorama.
        EXPECT_GE(p.cell, 0);
    }
    EXPECT_GE(cases, 7) << "tests/data/beams.txt not read";
}

TEST(Geometry, PanoramaCellsAndTheBandAboutTheHorizontal) {
    const struct {
        const char *name;
        double angle1, angle2;
        int row, column;
        bool inTopBand;
    } cases[] = {
        // Azimuth 180 degrees at the left edge, -180 at the right; elevation 90 at the top.
        {"ahead: the middle", 0, 0, kPanoRows / 2, kPanoColumns / 2, true},
        {"left: a quarter in from the left", kPi / 2, 0, kPanoRows / 2, kPanoColumns / 4, true},
        {"right: a quarter in from the right", -kPi / 2, 0, kPanoRows / 2, 3 * kPanoColumns / 4, true},
        {"5 degrees up: in the band", 0, 5 * kPi / 180, kPanoRows / 2 - 3, kPanoColumns / 2, true},
        {"15 degrees down: below the band", 0, -15 * kPi / 180, kPanoRows / 2 + 7, kPanoColumns / 2, false},
        {"straight up: the top row", 0, kPi / 2, 0, kPanoColumns / 2, false},
        {"straight down: the bottom row", 0, -kPi / 2, kPanoRows - 1, kPanoColumns / 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessedSample s = Sample(c.angle1, c.angle2, 1000);
        SamplePoint p{};
        Locate(&s, 1, &p);
        EXPECT_EQ(p.cell, c.row * kPanoColumns + c.column) << "row " << p.cell / kPanoColumns << ", column "
                                                          << p.cell % kPanoColumns;
        EXPECT_EQ(p.inTopBand, c.inTopBand);
    }
    // Angles that are no direction have no place in the views.
    ProcessedSample lost = Sample(std::numeric_limits<double>::quiet_NaN(), 0, 1000);
    SamplePoint p{};
    Locate(&lost, 1, &p);
    EXPECT_EQ(p.cell, -1);
    EXPECT_FALSE(p.inTopBand);
}

TEST(Geometry, LocatesEverySampleOfAnArrayLikeEachAlone) {
    std::vector<ProcessedSample> samples;
    for (int i = 0; i < 50; ++i) samples.push_back(Sample(i * 0.37, std::sin(i) * 1.2, 100 + 37.5 * i, i % 7 == 0));
    std::vector<SamplePoint> all(samples.size());
    Locate(samples.data(), samples.size(), all.data());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SamplePoint one{};
        Locate(&samples[i], 1, &one);
        ASSERT_EQ(all[i].valid, one.valid) << i;
        ASSERT_EQ(all[i].cell, one.cell) << i;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(all[i].point[k], one.point[k]) << i;
    }
}

}  // namespace
}  // namespace vexa::scan
