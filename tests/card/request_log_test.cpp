// The requests a scripted session sends, as the card receives them, against the log recorded
// on the simulated card (requests.golden): the same calls send the same requests through the
// simulated device path and through the real driver channel. VEXA_WRITE_REQUEST_LOG names a
// file to which the log of this run is written as well, so that a run can renew the file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "card/card_fixture.h"

namespace {

using vexa::test::CardTest;
using vexa::test::Device;
using vexa::test::FormatLog;

const std::string kGolden = std::string(VEXA_SOURCE_DIR) + "/tests/card/requests.golden";

// A session as an application runs it, without the pauses' timing mattering: every request
// it sends has an answer that does not depend on the clock.
void Session() {
    const int32_t opened = VexaOpen(3, nullptr);
    ASSERT_EQ(opened, 0);
    const uint32_t card = static_cast<uint32_t>(opened);
    uint16_t word = 0;
    int32_t model = 0, flag = 0, count = 0;
    uint32_t records = 0, block[7] = {};
    RawSample samples[8] = {};
    EXPECT_EQ(VexaGetFPGAVersion(card, &word), 1);
    EXPECT_EQ(VexaGetCardModel(card, &model), 1);
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    EXPECT_EQ(VexaClearEncoder(card, 3, 0), 1);
    EXPECT_EQ(VexaSetMotorPower(card, 1, 0x40), 1);
    EXPECT_EQ(VexaSetMotorPower(card, 2, 0x90), 1);
    EXPECT_EQ(VexaSetSampleDiv(card, 0x00012345), 1);
    EXPECT_EQ(VexaSetRangeDiv(card, 640), 1);
    EXPECT_EQ(VexaLaserOn(card), 1);
    EXPECT_EQ(VexaSetPollMode(card, 0), 1);
    EXPECT_EQ(VexaEnableInterrupts(card), 1);
    EXPECT_EQ(VexaSetSampleEnBit(card), 1);
    RawSample queued[5] = {};
    for (uint32_t i = 0; i < 5; ++i) queued[i].encoder1 = i;
    ASSERT_TRUE(Device().queueSamples(queued, 5));
    EXPECT_EQ(VexaDataAvailable(card, &records), 1);
    EXPECT_EQ(VexaGetBufferedSamples(card, samples, 3, &count, 0), 1);
    ASSERT_TRUE(Device().setReadLimit(1));
    EXPECT_EQ(VexaGetBufferedSamples(card, samples, 2, &count, VEXA_WAIT_FOR_ALL), 1);
    ASSERT_TRUE(Device().setReadLimit(0));
    EXPECT_EQ(VexaGetBufferedSamples(card, samples, 0, &count, 0), 1);
    EXPECT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    EXPECT_EQ(VexaClearOverflow(card), 1);
    EXPECT_EQ(VexaClearSampleBuffer(card), 1);
    EXPECT_EQ(VexaWriteWord(card, 0x0100, 0xCAFE), 1);
    EXPECT_EQ(VexaReadWord(card, 0x0100, &word), 1);
    EXPECT_EQ(VexaBenchPciRead(card, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, block), 1);
    EXPECT_EQ(VexaGetDpcReadTime(card, block), 1);
    ASSERT_TRUE(Device().failRequest(IOCTL_LASER_OFF, 0, 1));
    EXPECT_EQ(VexaLaserOff(card), 0);
    EXPECT_EQ(VexaLaserOff(card), 1);
    EXPECT_EQ(VexaSamplingDisable(card), 1);
    EXPECT_EQ(VexaDisableInterrupts(card), 1);
    EXPECT_EQ(VexaResetBoard(card), 1);
    EXPECT_EQ(VexaClose(card), 1);
}

using RequestLog = CardTest;

TEST_F(RequestLog, ASessionSendsTheRequestsRecordedOnTheSimulatedCard) {
    Session();
    const std::string log = FormatLog(Device().log());
    if (const char *out = std::getenv("VEXA_WRITE_REQUEST_LOG"); out != nullptr && *out != '\0') {
        std::ofstream(out, std::ios::binary) << log;
    }
    std::ifstream golden(kGolden, std::ios::binary);
    ASSERT_TRUE(golden) << kGolden;
    std::ostringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(log, expected.str()) << "on the " << Device().name();
}

}  // namespace
