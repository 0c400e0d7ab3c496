// The sample period on the simulated card and sensor, through the public API and the build's
// backend: what the sensor receives and takes, and the pauses on the card's clock. The card's
// side (the dividers of card model 1, periods out of range) runs on both devices in
// tests/card/period_test.cpp.
// The simulated card and sensor come with the simulator.
#if defined(VEXA_SIMULATOR)
#include <string>

#include "board_sim_fixture.h"
#include "host/comm_device.h"

namespace {

constexpr int kSensorCom = 9;

class SimSamplePeriod : public vexa::test::SimCardTest {
protected:
    void Open(uint16_t model) {
        VexaSimSetFirmwareWord(model);
        ASSERT_EQ(VexaSimAttachSensor(kSensorCom), 1);
        ASSERT_NE(VexaOpenPort(&port, 9600, kSensorCom), 0);
        card = static_cast<uint32_t>(VexaOpen(2, &port));
        ASSERT_EQ(card, 0u);
    }
    void TearDown() override {
        SimCardTest::TearDown();
        VexaClosePort(&port);
        vexa::host::UnregisterComDevice(kSensorCom);
    }
    static std::string Received() {
        char buffer[256];
        const uint32_t n = VexaSimSensorReceived(buffer, sizeof buffer);
        return std::string(buffer, n < sizeof buffer ? n : sizeof buffer);
    }

    PortRecord port{};
    uint32_t card = 0;
};

TEST_F(SimSamplePeriod, SensorReceivesTheCommandsAndTakesThePeriod) {
    Open(0);
    const unsigned long long before = VexaSimElapsedMs();
    EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, 1000), 1);
    EXPECT_EQ(VexaSimElapsedMs() - before, 600u);
    EXPECT_EQ(Received(), "DA1T2X3S1000\nF650\n");
    uint32_t period = 0;
    int32_t fValue = 0, dataMode = 0;
    ASSERT_EQ(VexaSimGetSensorState(&period, &fValue, &dataMode), 1);
    EXPECT_EQ(period, 1000u);
    EXPECT_EQ(fValue, 650);
    EXPECT_EQ(dataMode, 1);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_WRITE_WORD), 0u) << "card model 0 has no dividers";
}

}  // namespace

#endif  // defined(VEXA_SIMULATOR)
