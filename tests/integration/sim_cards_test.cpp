// The five simulated cards as five scanners, on the virtual clock: each open binds its own card,
// each card its own sensor, stream, encoders and cal value; an absent card fails the open that
// would bind it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_sim_fixture.h"
#include "host/host.h"
#include "sim/card.h"
#include "sim/config.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

using vexa::test::SimCardTest;

constexpr int kFirstCom = 31;
constexpr std::uint32_t kCards = VEXA_SIM_CARD_COUNT;

class SimCards : public SimCardTest {
protected:
    void TearDown() override {
        for (PortRecord &p : ports) VexaClosePort(&p);
        SimCardTest::TearDown();
    }
    PortRecord ports[kCards]{};
};

// Card k looks at a wall (k + 1) m ahead through its sensor on COM 31 + k, samples every k + 1
// ms, its fine counter runs at 700 + 50 k, and only card 2's pan motor turns. Every card's samples show its own wall,
// its own count for its own period, its own cal value and its own encoders.
TEST_F(SimCards, FiveCardsAreFiveIndependentScanners) {
    const char *lookup = VEXA_SOURCE_DIR "/data/qv7200-sim.lut";
    for (std::uint32_t k = 0; k < kCards; ++k) {
        ASSERT_EQ(VexaSimSelectCard(static_cast<int>(k)), 1);
        ASSERT_EQ(VexaSimSetScene(VEXA_SIM_SCENE_WALL, 1000.0 * (k + 1)), 1);
        ASSERT_EQ(VexaSimAttachSensor(kFirstCom + static_cast<int>(k)), 1);
        ASSERT_EQ(VexaSimSetFineCounterPeriod(700 + 50 * k), 1);
    }
    ASSERT_EQ(VexaSimSelectCard(0), 1);
    for (std::uint32_t k = 0; k < kCards; ++k) {
        ASSERT_NE(VexaOpenPort(&ports[k], 9600, kFirstCom + static_cast<int>(k)), 0);
        ASSERT_EQ(VexaOpen(static_cast<int32_t>(k), &ports[k]), static_cast<int32_t>(k));
        ASSERT_EQ(VexaLoadCalibrationData(k, lookup), 1);
        ASSERT_EQ(VexaSetSamplePeriod(k, nullptr, 650, 1000 * (k + 1)), 1);  // k + 1 ms
        ASSERT_EQ(VexaCalibrate(k), 1);
        ASSERT_EQ(VexaSamplingModeInit(k), 1);
        ASSERT_EQ(VexaLaserOn(k), 1);
        ASSERT_EQ(VexaCalibrateEncoder(k, 1, 0, 2000), 1);
        ASSERT_EQ(VexaClearSampleBuffer(k), 1);
    }
    ASSERT_EQ(VexaSetMotorPower(2, 1, 50), 1);  // 0.12 revolution in the 600 ms
    for (std::uint32_t k = 0; k < kCards; ++k) ASSERT_EQ(VexaSamplingEnable(k), 1);
    vexa::host::Platform().sleep(600);
    for (std::uint32_t k = 0; k < kCards; ++k) ASSERT_EQ(VexaSamplingDisable(k), 1);

    for (std::uint32_t k = 0; k < kCards; ++k) {
        SCOPED_TRACE("card " + std::to_string(k));
        int32_t cal = 0;
        EXPECT_EQ(VexaGetCalValue(k, &cal), 1);
        EXPECT_EQ(cal, static_cast<int32_t>(700 + 50 * k));
        std::vector<RawSample> raw(2000);
        int32_t got = 0;
        ASSERT_EQ(VexaGetBufferedSamples(k, raw.data(), 2000, &got, 0), 1) << "no overflow";
        EXPECT_NEAR(got, 600.0 / (k + 1), 1.5) << "one sample per period of this card's sensor";
        std::vector<ProcessedSample> out(static_cast<std::size_t>(got));
        ASSERT_NE(VexaProcessSamples(k, raw.data(), out.data(), static_cast<uint32_t>(got)), 0);
        bool turned = false;
        for (const ProcessedSample &s : out) {
            ASSERT_EQ(s.invalid, 0);
            // The wall's range along the beam, which only card 2's pan turns off the axis: between
            // the ranges at the encoder's count and at the next count.
            const double wall = 1000.0 * (k + 1);
            const double step = 2 * 3.141592653589793 / 2000;
            EXPECT_GE(s.range, wall / std::cos(s.angle1) - 0.5);
            EXPECT_LE(s.range, wall / std::cos(s.angle1 + step) + 0.5);
            turned = turned || s.angle1 != 0;
        }
        EXPECT_EQ(turned, k == 2) << "only card 2's encoder counts";
    }
}

TEST_F(SimCards, AnOpenBindsTheLowestFreeCardAndFailsWhenItIsAbsent) {
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    ASSERT_EQ(VexaSimSetPresent(0), 1);
    EXPECT_EQ(VexaOpen(0, nullptr), 0);
    EXPECT_EQ(VexaOpen(1, nullptr), -1);
    EXPECT_EQ(vexa::host::Platform().getLastError(), vexa::sim::kErrorFileNotFound);
    ASSERT_EQ(VexaSimSetPresent(1), 1);
    for (int32_t k = 1; k < 5; ++k) EXPECT_EQ(VexaOpen(k, nullptr), k);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_ + 5);
    // Card 3 given back is the one the next open binds: its firmware word shows it.
    EXPECT_EQ(VexaClose(3), 1);
    ASSERT_EQ(VexaSimSelectCard(3), 1);
    ASSERT_EQ(VexaSimSetFirmwareWord(0), 1);
    EXPECT_EQ(VexaOpen(9, nullptr), 3);
    int32_t model = -1;
    EXPECT_EQ(VexaGetCardModel(3, &model), 1);
    EXPECT_EQ(model, 0);
    EXPECT_EQ(VexaGetCardModel(2, &model), 1);
    EXPECT_EQ(model, 1);
    // Requests reach their own card's log.
    ASSERT_EQ(VexaWriteWord(4, 0x40, 0x1234), 1);
    unsigned short value = 0;
    ASSERT_EQ(VexaSimSelectCard(4), 1);
    EXPECT_EQ(VexaSimGetRegister(0x40, &value), 1);
    EXPECT_EQ(value, 0x1234);
    ASSERT_EQ(VexaSimSelectCard(0), 1);
    EXPECT_EQ(VexaSimGetRegister(0x40, &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(VexaSimSelectCard(5), 0);
    EXPECT_EQ(VexaSimSelectCard(-1), 0);
    EXPECT_EQ(VexaSimSelectedCard(), 0);
}

// The faults a configuration injects: card 1 absent, card 0's sensor without a port, card 0's
// sensor off its lookup file by 250 mm; the control functions undo them.
TEST_F(SimCards, TheConfigurationInjectsFaults) {
    vexa::sim::Config config;
    std::string error;
    ASSERT_TRUE(vexa::sim::ParseConfig(R"({"virtual_clock": true, "scene": "wall:2000",
        "cards": [{"port": 0, "lookup_mismatch_mm": 250}, {"present": false}]})",
                                       config, error))
        << error;
    vexa::sim::ApplyConfig(config);
    EXPECT_EQ(VexaSimSensorSend(1, "x", 1, 0), 0) << "no sensor on COM1";
    EXPECT_EQ(VexaSimSensorSend(3, "x", 1, 0), 1);
    const uint32_t card = OpenCard();
    EXPECT_EQ(VexaOpen(1, nullptr), -1) << "card 1 is absent";
    ASSERT_EQ(VexaLoadCalibrationData(card, VEXA_SOURCE_DIR "/data/qv7200-sim.lut"), 1);
    VexaSetSamplePeriod(card, nullptr, 650, 1000);  // no port: stored, and the sensor keeps its own period
    ASSERT_EQ(VexaSetCalValue(card, 800), 1);
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_EQ(VexaLaserOn(card), 1);
    ASSERT_EQ(VexaClearSampleBuffer(card), 1);
    ASSERT_EQ(VexaSamplingEnable(card), 1);
    vexa::host::Platform().sleep(1000);  // 5 records at the sensor's power-up period, 200 ms
    RawSample raw[16];
    int32_t got = 0;
    ASSERT_EQ(VexaGetBufferedSamples(card, raw, 16, &got, 0), 1);
    ASSERT_GE(got, 4);
    ProcessedSample out[16];
    ASSERT_NE(VexaProcessSamples(card, raw, out, static_cast<uint32_t>(got)), 0);
    for (int32_t i = 0; i < got; ++i) EXPECT_NEAR(out[i].range, 2250.0, 1.0);
    // The control functions go over the configuration: card 1 present again, card 0's sensor
    // back on COM1.
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    ASSERT_EQ(VexaSimSetPresent(1), 1);
    EXPECT_EQ(VexaOpen(1, nullptr), 1);
    ASSERT_EQ(VexaSimSelectCard(0), 1);
    ASSERT_EQ(VexaSimAttachSensor(1), 1);
    EXPECT_EQ(VexaSimSensorSend(1, "x", 1, 0), 1);
    VexaSimReset();
    vexa::sim::ApplyConfig(vexa::sim::Config{});
}

// A test fixture's round: VexaSimReset, VexaDllInit (which forgets an open card without closing
// it) and an open. The reset gives every card back, so each round's open binds card 0 and reads
// the firmware word set after that round's reset, and no other card sees a request.
TEST(SimReset, EveryRoundOpensCardZeroAsSetAfterTheReset) {
    for (int round = 0; round < 7; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(VexaSimReset(), 1);
        const unsigned short word = static_cast<unsigned short>(round % 2);  // model 1, 0, 1, ...
        ASSERT_EQ(VexaSimSetFirmwareWord(word), 1);
        ASSERT_EQ(VexaDllInit(), 1);
        ASSERT_EQ(VexaOpen(0, nullptr), 0);
        uint16_t read = 0xFFFF;
        ASSERT_EQ(VexaGetFPGAVersion(0, &read), 1);
        EXPECT_EQ(read, word);
        EXPECT_GT(VexaSimRequestCount(IOCTL_GET_FPGA_VERSION), 0u);
        for (int k = 1; k < static_cast<int>(kCards); ++k) {
            ASSERT_EQ(VexaSimSelectCard(k), 1);
            EXPECT_EQ(VexaSimRequestCount(IOCTL_GET_FPGA_VERSION), 0u) << "card " << k << " was bound";
        }
        ASSERT_EQ(VexaSimSelectCard(0), 1);
    }
    VexaDllInit();
    VexaSimReset();
}

// A handle opened before the reset fails its requests as on a card taken out, without the card
// seeing them; closing it later frees nothing that a newer handle holds.
TEST(SimReset, AHandleOfBeforeTheResetReachesNoCard) {
    ASSERT_EQ(VexaDllInit(), 1);
    ASSERT_EQ(VexaSimReset(), 1);
    const unsigned opensBefore = VexaSimDeviceOpenCount();
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    uint16_t word = 0;
    ASSERT_EQ(VexaGetFPGAVersion(0, &word), 1) << "the handle works before the reset";

    ASSERT_EQ(VexaSimReset(), 1);
    ASSERT_EQ(VexaSimSetFirmwareWord(0), 1);
    EXPECT_EQ(VexaGetFPGAVersion(0, &word), 0);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_GET_FPGA_VERSION), 0u) << "the card saw the old handle's request";
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore + 1) << "the old handle is still open";

    ASSERT_EQ(VexaOpen(0, nullptr), 1) << "a second slot, on simulated card 0";
    ASSERT_EQ(VexaGetFPGAVersion(1, &word), 1);
    EXPECT_EQ(word, 0) << "the new handle reaches card 0";
    EXPECT_EQ(VexaClose(0), 1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore + 1);
    // Closing the old handle left card 0 to the new one: the next open binds card 1.
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    ASSERT_EQ(VexaSimSetFirmwareWord(1), 1);
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    ASSERT_EQ(VexaGetFPGAVersion(0, &word), 1);
    EXPECT_EQ(word, 1);
    EXPECT_GT(VexaSimRequestCount(IOCTL_GET_FPGA_VERSION), 0u);
    EXPECT_EQ(VexaClose(0), 1);
    EXPECT_EQ(VexaClose(1), 1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore);
    VexaSimReset();
}

}  // namespace

namespace {

class SimBuffer : public vexa::test::SimCardTest {};

// The card's buffer takes VEXA_SIM_BUFFER_CAPACITY records without overflowing; one more is
// dropped and sets the overflow flag.
TEST_F(SimBuffer, TakesItsCapacityAndOverflowsOneRecordPast) {
    const uint32_t card = OpenCard();
    ASSERT_EQ(VexaClearSampleBuffer(card), 1);
    std::vector<RawSample> records(VEXA_SIM_BUFFER_CAPACITY);
    for (uint32_t i = 0; i < records.size(); ++i) records[i].encoder1 = i;
    ASSERT_EQ(VexaSimQueueSamples(records.data(), static_cast<unsigned>(records.size())), 1);
    uint32_t waiting = 0;
    int32_t flag = -1;
    ASSERT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, VEXA_SIM_BUFFER_CAPACITY);
    ASSERT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    EXPECT_EQ(flag, 0) << "a full buffer has not overflowed";
    RawSample extra{};
    extra.encoder1 = 0xFFFFFFFFu;
    ASSERT_EQ(VexaSimQueueSamples(&extra, 1), 1);
    ASSERT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, VEXA_SIM_BUFFER_CAPACITY) << "the record past the capacity is dropped";
    ASSERT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    EXPECT_NE(flag, 0);
}

}  // namespace
