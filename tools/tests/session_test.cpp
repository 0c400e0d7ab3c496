// The session, the guard of a scan's switch-off: however the road leaves (here, as on any early
// return, by the session's end), what was switched on is switched off, sampling, motors and
// laser, and the card is closed; what was not switched on is left alone.
#include "session.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "vexa.h"
#include "vexa_sim.h"

namespace {

using vexa::scan::Session;

constexpr unsigned short kMotorRegister = 3;  // both motors' power, as VexaSetMotorPower writes it

struct Counts {
    unsigned laserOff, samplingOff, opens;
    static Counts Now() {
        return {VexaSimRequestCount(IOCTL_LASER_OFF), VexaSimRequestCount(IOCTL_SAMPLING_DISABLE),
                VexaSimDeviceOpenCount()};
    }
};

// No call here pauses (no calibration, no sampling set-up): the card is switched on and off only.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VexaSimReset(), 1);
        VexaDllInit();
    }
};

TEST_F(SessionTest, SwitchesOffWhatWasSwitchedOnAndClosesTheCard) {
    const Counts before = Counts::Now();
    Counts on{};
    {
        Session s;
        s.card = VexaOpen(0, nullptr);
        ASSERT_GE(s.card, 0);
        const auto card = static_cast<std::uint32_t>(s.card);
        s.laser = VexaLaserOn(card) == 1;
        s.motors = VexaSetMotorPower(card, 1, 200) == 1 && VexaSetMotorPower(card, 2, 100) == 1;
        s.sampling = VexaSamplingEnable(card) == 1;
        ASSERT_TRUE(s.laser && s.motors && s.sampling);
        unsigned short motors = 0;
        ASSERT_EQ(VexaSimGetRegister(kMotorRegister, &motors), 1);
        EXPECT_NE(motors, 0);
        on = Counts::Now();
        EXPECT_EQ(on.laserOff, before.laserOff);
        EXPECT_EQ(on.opens, before.opens + 1);
    }
    const Counts after = Counts::Now();
    EXPECT_EQ(after.laserOff, on.laserOff + 1);
    EXPECT_EQ(after.samplingOff, on.samplingOff + 1);
    EXPECT_EQ(after.opens, before.opens);
    unsigned short motors = 1;
    ASSERT_EQ(VexaSimGetRegister(kMotorRegister, &motors), 1);
    EXPECT_EQ(motors, 0);
}

TEST_F(SessionTest, LeavesAloneWhatWasNotSwitchedOnAndClosesOnce) {
    const Counts before = Counts::Now();
    {
        Session s;
        s.card = VexaOpen(0, nullptr);
        ASSERT_GE(s.card, 0);
        s.close();  // the road's own close before the files are written; the end closes nothing more
        EXPECT_EQ(s.card, -1);
    }
    const Counts after = Counts::Now();
    EXPECT_EQ(after.laserOff, before.laserOff);
    EXPECT_EQ(after.samplingOff, before.samplingOff);
    EXPECT_EQ(after.opens, before.opens);
}

}  // namespace
