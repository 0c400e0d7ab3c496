// End to end through the public API only: a simulated flat wall at a known distance, the sample
// period set through the simulated sensor's serial link, the fine counter calibrated, samples
// acquired and converted with the shipped lookup file. The calibrated ranges match the scene's
// true ranges within the tolerance below, and the angles follow the motors.
//
// Tolerance: 0.30 mm. The lookup interpolates the calibrated range linearly between bins 200 mm
// apart; the simulated sensor's response curves by at most 1.5 x 6 mm x (2 pi / 3000 mm)^2 +
// 15 mm / (800 mm)^2 = 6.3e-5 per mm (ripple and near-field bulge) with a slope of at least
// 0.969, so the interpolation errs by at most 200^2 / 8 x 6.3e-5 / 0.969 x 1.01 (the temperature
// correction's slope) = 0.26 mm. At resolution code 128 (period 1000 us on card model 1) half a
// fine unit of the time count is 0.5 x 104.8576 / 787 = 0.067 uncorrected units, 0.007 mm; the
// float tables add under 0.001 mm. 0.26 + 0.007 + 0.001 rounds up to 0.30 mm. Without the
// temperature correction the 12 C sensor would read about 4 mm short, far outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vexa.h"
#include "vexa_sim.h"

namespace {

constexpr double kToleranceMm = 0.30;
constexpr double kWallMm = 2500;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
constexpr uint32_t kCountsPerRev = 2000;
constexpr double kQuantum = kTwoPi / kCountsPerRev;  // radians per encoder count
constexpr int kCom = 7;
const std::string kLookup = std::string(VEXA_SOURCE_DIR) + "/data/qv7200-sim.lut";

// Range of cos over [a, a + q]: its endpoints, and its extremes where the interval holds them.
void CosRange(double a, double q, double &lo, double &hi) {
    lo = std::min(std::cos(a), std::cos(a + q));
    hi = std::max(std::cos(a), std::cos(a + q));
    long long k = static_cast<long long>(std::ceil(a / kPi));  // the first multiple of pi from a on
    if (k * kPi <= a + q) {
        if (k % 2 == 0) hi = 1.0;
        else lo = -1.0;
    }
}

class EndToEndWall : public ::testing::Test {
protected:
    void SetUp() override {
        VexaDllInit();
        VexaSimReset();
        ASSERT_EQ(VexaSimUseVirtualClock(1), 1);
        ASSERT_EQ(VexaSimSetFineCounterPeriod(787), 1);
        ASSERT_EQ(VexaSimSetScene(VEXA_SIM_SCENE_WALL, kWallMm), 1);
        ASSERT_EQ(VexaSimSetSceneTemperature(12.0), 1);
        ASSERT_EQ(VexaSimAttachSensor(kCom), 1);
        ASSERT_NE(VexaOpenPort(&port, 9600, kCom), 0);
        portOpen = true;
        int32_t index = VexaOpen(0, &port);
        ASSERT_GE(index, 0);
        card = static_cast<uint32_t>(index);
        cardOpen = true;
    }
    void TearDown() override {
        if (cardOpen) {
            VexaSamplingDisable(card);
            VexaLaserOff(card);
            VexaClose(card);
        }
        if (portOpen) VexaClosePort(&port);
        VexaSimReset();
    }
    // Waits for n records (the library's pauses move the virtual clock) and converts them.
    std::vector<ProcessedSample> Acquire(uint32_t n, std::vector<RawSample> *rawOut = nullptr) {
        std::vector<RawSample> raw(n);
        int32_t got = 0;
        EXPECT_GE(VexaGetBufferedSamples(card, raw.data(), n, &got, VEXA_WAIT_FOR_ALL), 1);
        EXPECT_EQ(got, static_cast<int32_t>(n));
        std::vector<ProcessedSample> out(n);
        EXPECT_GE(VexaProcessSamples(card, raw.data(), out.data(), n), 1);
        if (rawOut) *rawOut = raw;
        return out;
    }
    void Discard() {
        uint32_t waiting = 0;
        ASSERT_EQ(VexaDataAvailable(card, &waiting), 1);
        std::vector<RawSample> raw(waiting + 1);
        int32_t got = 0;
        ASSERT_GE(VexaGetBufferedSamples(card, raw.data(), waiting, &got, 0), 1);
    }
    PortRecord port{};
    uint32_t card = 0;
    bool portOpen = false, cardOpen = false;
};

TEST_F(EndToEndWall, CalibratedRangesMatchTheWallAndAnglesFollowTheMotors) {
    ASSERT_EQ(VexaLoadCalibrationData(card, kLookup.c_str()), 1) << kLookup;
    ASSERT_EQ(VexaSetSamplePeriod(card, &port, 650, 1000), 1);
    const std::string sent = "DA1T2X3S1000\nF650\n";
    std::vector<char> received(64);
    ASSERT_EQ(VexaSimSensorReceived(received.data(), 64), sent.size());
    EXPECT_EQ(std::string(received.data(), sent.size()), sent);
    int32_t code = 0;
    ASSERT_EQ(VexaGetResolution(card, 1000, 650, &code), 1);
    EXPECT_EQ(code, 128);

    ASSERT_EQ(VexaCalibrate(card), 1);
    int32_t cal = 0;
    ASSERT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 787);
    ASSERT_EQ(VexaClearEncoder(card, 3, 1), 1);
    ASSERT_EQ(VexaCalibrateEncoder(card, 1, 0, kCountsPerRev), 1);
    ASSERT_EQ(VexaCalibrateEncoder(card, 2, 0, kCountsPerRev), 1);
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_EQ(VexaLaserOn(card), 1);
    ASSERT_EQ(VexaSamplingEnable(card), 1);

    // Motors standing: the beam meets the wall square on.
    unsigned long long before = VexaSimElapsedMs();
    std::vector<ProcessedSample> still = Acquire(400);
    // One record per millisecond: the period the sensor was sent.
    EXPECT_NEAR(static_cast<double>(VexaSimElapsedMs() - before), 400.0, 12.0);
    double worst = 0;
    for (const ProcessedSample &s : still) {
        ASSERT_EQ(s.invalid, 0);
        EXPECT_EQ(s.angle1, 0.0);
        EXPECT_EQ(s.angle2, 0.0);
        EXPECT_NEAR(s.temperature, 12.0, 0.31);
        worst = std::max(worst, std::fabs(s.range - kWallMm));
    }
    EXPECT_LE(worst, kToleranceMm);

    // Motors on: 0.2 rev/s pan, 128/255 x 20 rev/s tilt.
    ASSERT_EQ(VexaSetMotorPower(card, 1, 51), 1);
    ASSERT_EQ(VexaSetMotorPower(card, 2, 128), 1);
    Discard();  // records from before the change
    std::vector<ProcessedSample> moving = Acquire(3000);
    const double rate1 = 51.0 / 255.0 * VEXA_SIM_AXIS1_MAX_REV_PER_S * kTwoPi / 1000.0;  // rad per record
    const double rate2 = 128.0 / 255.0 * VEXA_SIM_AXIS2_MAX_REV_PER_S * kTwoPi / 1000.0;
    const double n = static_cast<double>(moving.size() - 1);
    EXPECT_NEAR((moving.back().angle1 - moving.front().angle1) / n, rate1, 2 * kQuantum / n);
    EXPECT_NEAR((moving.back().angle2 - moving.front().angle2) / n, rate2, 2 * kQuantum / n);

    int checked = 0, none = 0;
    for (const ProcessedSample &s : moving) {
        // The encoders count whole steps: the beam's true angles lie within one step above.
        double lo1, hi1, lo2, hi2;
        CosRange(s.angle1, kQuantum, lo1, hi1);
        CosRange(s.angle2, kQuantum, lo2, hi2);
        double fmin = std::min({lo1 * lo2, lo1 * hi2, hi1 * lo2, hi1 * hi2});
        double fmax = std::max({lo1 * lo2, lo1 * hi2, hi1 * lo2, hi1 * hi2});
        if (fmin > 0 && kWallMm / fmin < VEXA_SIM_MAX_RANGE_MM) {
            ASSERT_EQ(s.invalid, 0) << "angles " << s.angle1 << ", " << s.angle2;
            EXPECT_GE(s.range, kWallMm / fmax - kToleranceMm);
            EXPECT_LE(s.range, kWallMm / fmin + kToleranceMm);
            ++checked;
        } else if (fmax <= 0 || kWallMm / fmax > VEXA_SIM_MAX_RANGE_MM) {
            EXPECT_EQ(s.invalid, 1) << "no return away from the wall";
            EXPECT_EQ(s.range, 0.0);
            ++none;
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(none, 500);
}

}  // namespace
