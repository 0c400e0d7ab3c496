// The simulated scene and scan head: ranges the geometry dictates, and encoders that follow the
// motors.
#if defined(VEXA_SIMULATOR)

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/motion.h"
#include "support/case_table.h"
#include "sim/scene.h"

namespace vexa::sim {
namespace {

constexpr double kPi = 3.141592653589793;

// The simulated beam points where vexa-scan and the Python package say a sample's angles point:
// the table all three are tested on (tests/data/beams.txt).
TEST(SimScene, TheBeamPointsAsTheSharedTableSays) {
    int cases = 0;
    for (const auto &f : test::ReadCaseTable("beams.txt", 4)) {
        if (f[0] != "direction") continue;
        ++cases;
        SCOPED_TRACE(f[3]);
        const std::vector<double> a = test::Numbers(f[1]), expected = test::Numbers(f[2]);
        double d[3];
        Scene::Direction(a.at(0), a.at(1), d);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], expected.at(static_cast<std::size_t>(k)), 1e-15) << k;
    }
    EXPECT_GE(cases, 8) << "tests/data/beams.txt not read";
}

TEST(SimScene, WallRangeFollowsTheBeamAngle) {
    Scene wall = Scene::Wall(2500);
    struct Case {
        double a1, a2;
    } cases[] = {{0, 0}, {0.3, 0}, {0, -0.4}, {-0.7, 0.5}, {2 * kPi + 0.2, 0.1}};
    for (const auto &c : cases) {
        Hit h = wall.trace(c.a1, c.a2, 12000);
        ASSERT_TRUE(h.valid);
        EXPECT_NEAR(h.rangeMm, 2500 / (std::cos(c.a1) * std::cos(c.a2)), 1e-9);
        EXPECT_NEAR(h.cosIncidence, std::cos(c.a1) * std::cos(c.a2), 1e-12);
    }
    EXPECT_FALSE(wall.trace(kPi, 0, 12000).valid);          // facing away
    EXPECT_FALSE(wall.trace(0, kPi / 2, 12000).valid);      // straight up
    EXPECT_FALSE(wall.trace(1.4, 0, 12000).valid);          // wall farther than the maximum range
}

TEST(SimScene, RoomSurfacesAroundTheSensor) {
    Scene room = Scene::Room();
    struct Case {
        const char *what;
        double a1, a2, range;  // range < 0: no return
    } cases[] = {
        {"window ahead", 0, 0, -1},          {"front wall below the window", 0, -0.2, 4600 / std::cos(0.2)},
        {"left wall", kPi / 2, 0, 3000},     {"right wall", -kPi / 2, 0, 2000},
        {"back wall", kPi, 0, 2600},         {"ceiling", 0, kPi / 2, 1500},
        {"floor", 0, -kPi / 2, 1200},        {"pillar", std::atan2(-900.0, -1300.0), 0, std::hypot(900.0, 1300.0) - 300},
        {"door", kPi / 2 + std::atan2(1400.0, 3000.0), 0, -1},
    };
    for (const auto &c : cases) {
        Hit h = room.trace(c.a1, c.a2, 12000);
        if (c.range < 0) {
            EXPECT_FALSE(h.valid) << c.what;
        } else {
            ASSERT_TRUE(h.valid) << c.what;
            EXPECT_NEAR(h.rangeMm, c.range, 1e-6) << c.what;
        }
    }
    // The cabinet stands in front of the front left corner.
    Hit corner = room.trace(std::atan2(2400.0, 3700.0), -0.3, 12000);
    ASSERT_TRUE(corner.valid);
    EXPECT_LT(corner.rangeMm, std::hypot(3700.0, 2400.0) / std::cos(0.3));
}

TEST(SimScene, SignalFallsWithDistanceAndIncidence) {
    Hit near{true, 1000, 0.75, 1.0}, far{true, 8000, 0.75, 1.0}, slanted{true, 1000, 0.75, 0.2};
    EXPECT_GT(SignalOf(near), SignalOf(far));
    EXPECT_GT(SignalOf(near), SignalOf(slanted));
    EXPECT_GT(SignalOf(far), 0);
    EXPECT_EQ(SignalOf(Hit{}), 0);
}

TEST(SimMotion, AnglesFollowThePowersAndEncodersCount) {
    Motion m;
    m.reset();
    EXPECT_EQ(m.angle(1, 5'000'000), 0.0);
    m.setPowers(1'000'000, 255, 51);
    // One second at full power on axis 1, a fifth of it on axis 2.
    EXPECT_NEAR(m.angle(1, 2'000'000), 2 * kPi * kAxis1MaxRevPerS, 1e-9);
    EXPECT_NEAR(m.angle(2, 2'000'000), 2 * kPi * kAxis2MaxRevPerS * 0.2, 1e-9);
    EXPECT_EQ(m.encoderCount(1, 2'000'000), 2000u);
    // Halving the power halves the speed from then on.
    m.setPowers(2'000'000, 128, 51);
    EXPECT_NEAR(m.angle(1, 3'000'000), 2 * kPi * (1.0 + 128.0 / 255.0), 1e-9);
    // Clearing encoder 1 zeroes it and leaves encoder 2 counting.
    std::uint32_t before2 = m.encoderCount(2, 3'000'000);
    m.clearEncoders(3'000'000, 1);
    EXPECT_EQ(m.encoderCount(1, 3'000'000), 0u);
    EXPECT_EQ(m.encoderCount(2, 3'000'000), before2);
    m.setCountsPerRevolution(4096, 0);
    EXPECT_EQ(m.countsPerRevolution(1), 4096u);
    EXPECT_EQ(m.countsPerRevolution(2), kDefaultCountsPerRevolution);
    // Stopped motors keep their angle.
    m.setPowers(3'000'000, 0, 0);
    EXPECT_EQ(m.angle(2, 3'000'000), m.angle(2, 9'000'000));
}

TEST(SimMotion, EncoderWrapsModulo32Bits) {
    Motion m;
    m.reset();
    m.setCountsPerRevolution(4'000'000'000u, 0);
    m.setPowers(0, 255, 0);
    // Two revolutions: 8e9 counts, modulo 2^32.
    EXPECT_EQ(m.encoderCount(1, 2'000'000), static_cast<std::uint32_t>(8'000'000'000ull % 4294967296ull));
}

}  // namespace
}  // namespace vexa::sim

#endif
