// Acquisition on the simulated card, through the public API only: the sampling set-up, the
// fine-counter calibration against the card's period, and sample transfers in both modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_sim_fixture.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

RawSample Record(uint32_t i) {
    RawSample s{};
    s.status = static_cast<uint8_t>(i);
    s.temperatureByte = 100;
    s.signal = static_cast<uint8_t>(200 - i);
    s.rowSelector = 2;
    s.encoder1 = 10 * i;
    s.encoder2 = 0xFFFFFFF0u + i;
    s.timeWord = (i << 13) | 0x0FFF;
    return s;
}
std::vector<RawSample> Records(uint32_t first, uint32_t count) {
    std::vector<RawSample> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(Record(first + i));
    return v;
}
bool Same(const RawSample *a, const std::vector<RawSample> &b) {
    return std::memcmp(a, b.data(), b.size() * sizeof(RawSample)) == 0;
}
uint16_t Register(uint16_t reg) {
    uint16_t value = 0xFFFF;
    VexaSimGetRegister(reg, &value);
    return value;
}

// A card open on a fresh simulated card with a virtual clock.
class SimAcquisition : public vexa::test::SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        card = OpenCard();
    }
    uint32_t card = 0;
};

TEST_F(SimAcquisition, SamplingModeInitLoadsTheSamplingSetUpAndEmptiesTheBuffer) {
    const std::vector<RawSample> stale = Records(0, 7);
    ASSERT_EQ(VexaSimQueueSamples(stale.data(), 7), 1);
    const unsigned long long before = VexaSimElapsedMs();
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    EXPECT_EQ(VexaSimElapsedMs() - before, 1650u);
    EXPECT_EQ(Register(0x20), 0x10);
    EXPECT_EQ(Register(0x24), 0x21);
    EXPECT_EQ(Register(0x36), 0x07);
    EXPECT_EQ(Register(0x34), 0x80);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_CLEAR_SAMPLE_BUFFER), 2u);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_CLEAR_L1_OVERFLOW), 2u);
    uint32_t waiting = 99;
    EXPECT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(SimAcquisition, CalibrateMeasuresTheFineCounterPeriod) {
    struct Case {
        unsigned period;
        int32_t result;
    };
    for (const Case &k : {Case{800, 1}, Case{600, 1}, Case{1000, 1}, Case{777, 1}, Case{599, 0}, Case{1001, 0},
                          Case{4700, 0}}) {
        ASSERT_EQ(VexaSimSetFineCounterPeriod(k.period), 1);
        EXPECT_EQ(VexaCalibrate(card), k.result) << k.period;
        int32_t cal = 0;
        EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
        EXPECT_EQ(cal, static_cast<int32_t>(k.period));  // stored also when out of range
    }
    // The card was left in the calibration set-up, with sampling off again.
    EXPECT_EQ(Register(0x20), 0x90);
    EXPECT_EQ(Register(0x24), 0x67);
}

TEST_F(SimAcquisition, ACardThatNeverSamplesFailsTheCalibrationAndKeepsTheCalValue) {
    ASSERT_EQ(VexaSetCalValue(card, 712), 1);
    ASSERT_EQ(VexaSimFailRequest(IOCTL_SET_SAMPLE_EN_BIT, 0, 1), 1);
    const unsigned long long before = VexaSimElapsedMs();
    EXPECT_EQ(VexaCalibrate(card), 0);
    EXPECT_EQ(VexaSimElapsedMs() - before, 1650u + 51 * 100);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_READ_SAMPLES), 51u);
    int32_t cal = 0;
    EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 712);
}

TEST_F(SimAcquisition, SingleTransfersDeliverWhatIsWaiting) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 10);
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 10), 1);
    uint32_t waiting = 0;
    EXPECT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, 10u);

    RawSample buffer[16];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, 0), 1);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(Same(buffer, Records(0, 4)));
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 16, &count, 2), 1);
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(Same(buffer, Records(4, 6)));
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 16, &count, 0), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(SimAcquisition, WaitForAllCollectsRecordsOverSeveralTransfers) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_EQ(VexaSimSetReadLimit(3), 1);
    const std::vector<RawSample> queued = Records(20, 10);
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 10), 1);
    const unsigned before = VexaSimRequestCount(IOCTL_READ_SAMPLES);
    const unsigned long long start = VexaSimElapsedMs();
    RawSample buffer[10];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 10, &count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(Same(buffer, queued));
    EXPECT_EQ(VexaSimRequestCount(IOCTL_READ_SAMPLES) - before, 4u);
    EXPECT_EQ(VexaSimElapsedMs() - start, 30u);
}

TEST_F(SimAcquisition, TheOverflowFlagGivesTwoUntilCleared) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 5);
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 5), 1);
    ASSERT_EQ(VexaSimSetOverflow(1), 1);
    RawSample buffer[5];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 2, &count, 0), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 3, &count, VEXA_WAIT_FOR_ALL), 2);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(Same(buffer, Records(2, 3)));
    int32_t flag = 0;
    EXPECT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(VexaClearOverflow(card), 1);
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 0, &count, 0), 1);
}

TEST_F(SimAcquisition, WaitForAllGivesUpWhenRecordsStopComing) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 2);
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 2), 1);
    const unsigned long long start = VexaSimElapsedMs();
    RawSample buffer[4];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, VEXA_WAIT_FOR_ALL), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Same(buffer, queued));
    EXPECT_EQ(VexaSimElapsedMs() - start, 10u * VEXA_WAIT_FOR_ALL_EMPTY_LIMIT);
}

TEST_F(SimAcquisition, AFailedTransferKeepsTheRecordsAlreadyDelivered) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_EQ(VexaSimSetReadLimit(2), 1);
    const std::vector<RawSample> queued = Records(0, 6);
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 6), 1);
    ASSERT_EQ(VexaSimFailRequest(IOCTL_READ_SAMPLES, 1, 1), 1);
    RawSample buffer[6];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 6, &count, VEXA_WAIT_FOR_ALL), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Same(buffer, Records(0, 2)));
    // The records not delivered are still waiting.
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(Same(buffer, Records(2, 4)));
}

}  // namespace
