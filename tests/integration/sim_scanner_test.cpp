// The simulated scanner behind the simulated card: records accrue at the sensor's sample period
// on the card's clock, overflow when not drained, follow the laser and the set-up, and carry
// encoder counts that follow the motors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "board_sim_fixture.h"
#include "sim/card.h"
#include "sim/response.h"
#include "sim/sensor.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Each test runs on its own freshly opened card facing a wall 2000 mm ahead. Commands go in
// through Tell, time passes through vexa::sim::Pause, and results come out through Waiting and
// Fetch.
class SimScanner : public vexa::test::SimCardTest {
protected:
    // The base set-up has to run first, and the scene is set before the card opens, so sampling
    // never starts without the wall.
    void SetUp() override {
        SimCardTest::SetUp();
        ASSERT_EQ(VexaSimSetScene(VEXA_SIM_SCENE_WALL, 2000), 1);
        card = OpenCard();
    }
    // The text goes straight to the simulated sensor with no serial port involved. A command takes
    // effect only once its line end has arrived, so callers include the \n.
    void Tell(const char *text) { vexa::sim::SensorReceive(text, std::strlen(text)); }
    // Leaves the buffer as it is. Tests that count records follow it with Fetch(Waiting()), so
    // that records from before the measured pause do not count.
    void StartSampling() {
        ASSERT_EQ(VexaSamplingModeInit(card), 1);
        ASSERT_EQ(VexaLaserOn(card), 1);
        ASSERT_EQ(VexaSamplingEnable(card), 1);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed call
    // is reported and gives the count that n then holds, 0 if untouched.
    uint32_t Waiting() {
        uint32_t n = 0;
        EXPECT_EQ(VexaDataAvailable(card, &n), 1);
        return n;
    }
    // Takes up to n records without waiting for more and trims the result to what came. A return
    // of 2, given once the buffer has overflowed, is accepted as well as 1, so the overflow test
    // can use it too.
    std::vector<RawSample> Fetch(uint32_t n) {
        std::vector<RawSample> v(n);
        int32_t got = 0;
        EXPECT_GE(VexaGetBufferedSamples(card, v.data(), n, &got, 0), 1);
        v.resize(static_cast<std::size_t>(got));
        return v;
    }
    uint32_t card = 0;
};

TEST_F(SimScanner, RecordsAccrueAtTheSensorsPeriod) {
    struct Case {
        const char *command;
        // The period expected after the command. An S inside a longer line counts (250), and a CR
        // before the line end does no harm (7).
        uint32_t periodUs;
    } cases[] = {{"", 200000}, {"S1000\n", 1000}, {"DA1T2X3S250\nF650\n", 250}, {"S7\r\n", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Tell(c.command);
        StartSampling();
        Fetch(Waiting());
        vexa::sim::Pause(2000);
        // Records in the 2 s pause: 2000000 / 7 gives 285714 for the shortest period, allowed to
        // be off by about 287. They all stay queued, so the buffer must hold that many or the
        // count would stop short.
        uint32_t expect = 2000000 / c.periodUs;
        EXPECT_NEAR(Waiting(), expect, 1.0 + expect / 1000.0);
        ASSERT_EQ(VexaSamplingDisable(card), 1);
        vexa::sim::Pause(1000);
        // Removes what was queued before sampling stopped; only then does a zero count after the
        // next pause show that nothing new accrues.
        Fetch(Waiting());
        vexa::sim::Pause(1000);
        EXPECT_EQ(Waiting(), 0u) << "no records while sampling is off";
    }
}

TEST_F(SimScanner, PeriodChangeTakesEffectWhenTheCommandArrives) {
    Tell("S1000\n");
    StartSampling();
    Fetch(Waiting());
    vexa::sim::Pause(100);  // 100 records at 1 ms
    // The new period must not reach back over the first 100 ms: applied to the whole time it would
    // give about 2000 records instead of 1100.
    Tell("S100\n");
    vexa::sim::Pause(100);  // 1000 records at 0.1 ms
    EXPECT_NEAR(Waiting(), 1100.0, 2.0);
}

TEST_F(SimScanner, BufferOverflowsWhenNotDrained) {
    Tell("S5\n");
    StartSampling();
    // The division gives the milliseconds needed to fill the buffer, rounded down; the extra 10 ms
    // bring about 2000 records more, which covers the rounding and forces the overflow.
    vexa::sim::Pause(static_cast<uint32_t>(VEXA_SIM_BUFFER_CAPACITY / 200 + 10));  // 200 records per ms
    EXPECT_EQ(Waiting(), VEXA_SIM_BUFFER_CAPACITY);
    int32_t overflow = 0;
    ASSERT_EQ(VexaGetOverflowStatus(card, &overflow), 1);
    EXPECT_EQ(overflow, 1);
    std::vector<RawSample> got = Fetch(4);
    ASSERT_EQ(got.size(), 4u);
    int32_t count = 0;
    // Room has been made by taking 4 records, yet the fetch still returns 2: draining does not
    // withdraw the overflow report.
    EXPECT_EQ(VexaGetBufferedSamples(card, got.data(), 1, &count, 0), 2);
}

TEST_F(SimScanner, LaserOffGivesNoReturns) {
    Tell("S1000\n");
    StartSampling();
    ASSERT_EQ(VexaLaserOff(card), 1);
    // Discards records taken while the laser was still on, which would carry returns.
    Fetch(Waiting());
    vexa::sim::Pause(50);
    std::vector<RawSample> got = Fetch(Waiting());
    ASSERT_GE(got.size(), 49u);
    // Bit 31 of the time word marks a record without a return.
    for (const RawSample &r : got) EXPECT_EQ(r.timeWord >> 31, 1u);
    ASSERT_EQ(VexaLaserOn(card), 1);
    vexa::sim::Pause(50);
    got = Fetch(Waiting());
    ASSERT_GE(got.size(), 49u);
    for (const RawSample &r : got) EXPECT_EQ(r.timeWord >> 31, 0u) << "the wall straight ahead returns";
}

TEST_F(SimScanner, CalibrationMeasuresTheCardsFineCounterPeriod) {
    Tell("S200000\n");  // slow sensor: the calibration records are the card's own
    // The period is given to the simulated card only, so the library can report 777 only by having
    // measured it.
    ASSERT_EQ(VexaSimSetFineCounterPeriod(777), 1);
    EXPECT_EQ(VexaCalibrate(card), 1);
    int32_t cal = 0;
    ASSERT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 777);
}

TEST_F(SimScanner, EncodersFollowTheMotorsAndClear) {
    Tell("S1000\n");
    ASSERT_EQ(VexaSimSetEncoderResolution(2000, 4096), 1);
    StartSampling();
    ASSERT_EQ(VexaSetMotorPower(card, 1, 51), 1);   // 0.2 rev/s
    ASSERT_EQ(VexaSetMotorPower(card, 2, 255), 1);  // 20 rev/s
    Fetch(Waiting());
    vexa::sim::Pause(500);
    std::vector<RawSample> got = Fetch(Waiting());
    ASSERT_GE(got.size(), 499u);
    // Between consecutive records (1 ms) axis 1 moves 0.4 counts, axis 2 81.92 counts.
    double d1 = static_cast<double>(got.back().encoder1 - got.front().encoder1) / (got.size() - 1);
    // Averaging over the whole run keeps the rounding to whole counts small: one count spread over
    // some 499 intervals is about 0.002, well inside the 0.01 allowed.
    double d2 = static_cast<double>(got.back().encoder2 - got.front().encoder2) / (got.size() - 1);
    EXPECT_NEAR(d1, 0.4, 0.01);
    EXPECT_NEAR(d2, 81.92, 0.01);
    double angle1 = 0;
    ASSERT_EQ(VexaSimGetAxisAngles(&angle1, nullptr), 1);
    // The axis angle as a count, rounded down: 0.1 revolution in 500 ms is about 200. One count of
    // slack covers movement since the last record.
    EXPECT_NEAR(std::floor(angle1 / kTwoPi * 2000), got.back().encoder1, 1.0);

    ASSERT_EQ(VexaClearEncoder(card, 1, 1), 1);
    vexa::sim::Pause(100);
    got = Fetch(Waiting());
    ASSERT_FALSE(got.empty());
    // 100 ms at 0.4 counts per ms is 40. Encoder 2 would stand near 8192 had it been cleared too,
    // against about 49152 when left alone.
    EXPECT_LE(got.back().encoder1, 41u) << "encoder 1 restarted from 0";
    EXPECT_GT(got.back().encoder2, 40000u) << "encoder 2 kept counting";
}

TEST_F(SimScanner, SceneRatesSetWarningsAndLosses) {
    Tell("S100\n");
    ASSERT_EQ(VexaSimSetSceneRates(0.25, 0.1), 1);
    StartSampling();
    Fetch(Waiting());
    vexa::sim::Pause(1000);
    std::vector<RawSample> got = Fetch(Waiting());
    ASSERT_GE(got.size(), 9999u);
    double invalid = 0, warning = 0;
    for (const RawSample &r : got) {
        invalid += r.timeWord >> 31;
        warning += r.status & 1;
    }
    // About 10000 records are drawn, so independent draws would scatter the lost share by roughly
    // 0.004 and the warning share by 0.003; the tolerances are several times that.
    EXPECT_NEAR(invalid / got.size(), 0.25, 0.02);
    EXPECT_NEAR(warning / got.size(), 0.1, 0.01);
    EXPECT_EQ(VexaSimSetSceneRates(1.5, 0), 0);
    EXPECT_EQ(VexaSimSetSceneRates(0, -0.1), 0);
}

class SimSensorCommands : public vexa::test::SimCardTest {};

TEST_F(SimSensorCommands, ParsesWhatTheLibrarySendsAndIgnoresTheRest) {
    ASSERT_EQ(VexaSimSetScene(VEXA_SIM_SCENE_ROOM, 0), 1);
    // The first four pieces join into one line that sets period 1234. The later S lines (zero, no
    // number, too large) must leave it at that, and the final F650 stays pending.
    const char *pieces[] = {"DA1", "T2X3", "S12", "34\n", "F-7\n", "S0\n", "Sx\n", "Q99\n", "S99999999\n", "F650"};
    for (const char *p : pieces) vexa::sim::SensorReceive(p, std::strlen(p));
    uint32_t period = 0;
    int32_t f = 0, dataMode = 0;
    ASSERT_EQ(VexaSimGetSensorState(&period, &f, &dataMode), 1);
    EXPECT_EQ(period, 1234u);
    EXPECT_EQ(f, -7) << "F650 has no line end yet";
    EXPECT_EQ(dataMode, 1);
    vexa::sim::SensorReceive("\n", 1);
    ASSERT_EQ(VexaSimGetSensorState(nullptr, &f, nullptr), 1);
    EXPECT_EQ(f, 650);
    char buf[8] = {};
    std::string all = "DA1T2X3S1234\nF-7\nS0\nSx\nQ99\nS99999999\nF650\n";
    // The return value is the full length received, 42 bytes, ignored lines included, while only
    // the 8 that fit are copied. They fill the buffer with no terminator, hence the explicit
    // length below.
    EXPECT_EQ(VexaSimSensorReceived(buf, sizeof buf), all.size());
    EXPECT_EQ(std::string(buf, sizeof buf), all.substr(0, 8));
}

}  // namespace

namespace {

// Each range vexa_sim.h states on both sides of its edges: the last value taken (1) and the
// first refused (0).
TEST(SimControlEdges, EachStatedRangeTakesItsEdgesAndRefusesJustBeyond) {
    ASSERT_EQ(VexaSimReset(), 1);
    // The temperature edges come from the simulator's own conversion. Stepping toward 0 and toward
    // 1000 in the cases gives values just outside only while the low edge is above 0 and the high
    // one below 1000.
    const double tLow = vexa::sim::TemperatureOfByte(0), tHigh = vexa::sim::TemperatureOfByte(255);
    const struct {
        const char *call;
        // Runs in the loop below, not while the table is built, so order matters: card 0 is
        // selected again before the sensor cases, which act on the selected card.
        std::function<int()> run;
        int expected;
    } cases[] = {
        {"wall at the least distance above 0", [] { return VexaSimSetScene(VEXA_SIM_SCENE_WALL, 1e-9); }, 1},
        {"wall at 0", [] { return VexaSimSetScene(VEXA_SIM_SCENE_WALL, 0); }, 0},
        {"wall at -1", [] { return VexaSimSetScene(VEXA_SIM_SCENE_WALL, -1); }, 0},
        {"room, distance ignored", [] { return VexaSimSetScene(VEXA_SIM_SCENE_ROOM, 0); }, 1},
        {"empty, distance ignored", [] { return VexaSimSetScene(VEXA_SIM_SCENE_EMPTY, -1); }, 1},
        {"scene kind 3", [] { return VexaSimSetScene(3, 1000); }, 0},
        {"scene kind -1", [] { return VexaSimSetScene(-1, 1000); }, 0},
        {"rates 0 and 1", [] { return VexaSimSetSceneRates(0, 1); }, 1},
        {"rates 1 and 0", [] { return VexaSimSetSceneRates(1, 0); }, 1},
        {"lost share above 1", [] { return VexaSimSetSceneRates(std::nextafter(1.0, 2.0), 0); }, 0},
        {"warning share below 0", [] { return VexaSimSetSceneRates(0, -1e-12); }, 0},
        {"temperature at its lowest", [=] { return VexaSimSetSceneTemperature(tLow); }, 1},
        {"temperature at its highest", [=] { return VexaSimSetSceneTemperature(tHigh); }, 1},
        {"temperature below", [=] { return VexaSimSetSceneTemperature(std::nextafter(tLow, 0.0)); }, 0},
        {"temperature above", [=] { return VexaSimSetSceneTemperature(std::nextafter(tHigh, 1000.0)); }, 0},
        {"noise 0", [] { return VexaSimSetRangeNoise(0); }, 1},
        {"noise 1000", [] { return VexaSimSetRangeNoise(1000); }, 1},
        {"noise above 1000", [] { return VexaSimSetRangeNoise(std::nextafter(1000.0, 2000.0)); }, 0},
        {"noise below 0", [] { return VexaSimSetRangeNoise(-1e-12); }, 0},
        {"fine-counter period 8191", [] { return VexaSimSetFineCounterPeriod(8191); }, 1},
        {"fine-counter period 8192", [] { return VexaSimSetFineCounterPeriod(8192); }, 0},
        {"card 4", [] { return VexaSimSelectCard(VEXA_SIM_CARD_COUNT - 1); }, 1},
        {"card 5", [] { return VexaSimSelectCard(VEXA_SIM_CARD_COUNT); }, 0},
        {"card -1", [] { return VexaSimSelectCard(-1); }, 0},
        {"card 0", [] { return VexaSimSelectCard(0); }, 1},
        {"sensor on COM1", [] { return VexaSimAttachSensor(1); }, 1},
        {"sensor on COM0", [] { return VexaSimAttachSensor(0); }, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
    // The accepted cases have changed the scene, rates, noise and fine-counter period; this keeps
    // them from later tests.
    VexaSimReset();
}

}  // namespace
