// The simulated card's own parts, through the build's own backend: what only it answers, the
// calibration set-up's records, the clock and the hook for sample sources. Its side of the
// driver's contract runs on both devices in tests/card/.
#include <cstring>
#include <vector>

#include "board/requests.h"
#include "board_sim_fixture.h"
#include "host/host.h"
#include "support/device_requests.h"

#if defined(VEXA_SIMULATOR)
#include "sim/card.h"

using namespace vexa;
using namespace vexa::test;

namespace {

class SimCard : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        device = host::Platform().openDevice("\\\\.\\QV7200");
        ASSERT_NE(device, host::kInvalidHandle);
    }
    void TearDown() override {
        host::Platform().closeHandle(device);
        SimCardTest::TearDown();
    }
    std::uint32_t BytesWaiting() { return test::BytesWaiting(device); }
    std::vector<RawSample> Read(std::uint32_t records, std::uint32_t extraBytes = 0) {
        return test::ReadRecords(device, records, extraBytes);
    }
    host::Handle device = host::kInvalidHandle;
};

// The simulated card's own answers where the system answers on a real channel: a null buffer
// with a size (the I/O manager's matter there) and the control API's argument checks. The rest
// of the card's side runs on both devices in tests/card/channel_test.cpp.
TEST_F(SimCard, NullBuffersAndBadArgumentsAreRefused) {
    std::uint8_t buf[2] = {};
    std::uint32_t returned = 0;
    EXPECT_EQ(host::Platform().deviceIoControl(device, IOCTL_READ_WORD, nullptr, 2, buf, 2, &returned), 0);
    EXPECT_EQ(host::Platform().getLastError(), sim::kErrorInvalidParameter);
    EXPECT_EQ(VexaSimGetRegister(0x10, nullptr), 0);
    EXPECT_EQ(VexaSimQueueSamples(nullptr, 1), 0);
    std::uint8_t input[8] = {};
    EXPECT_EQ(VexaSimLastRequestInput(IOCTL_LASER_ON, input, sizeof input), 0);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_READ_WORD), 1u);  // counted, though refused
}

TEST_F(SimCard, CalibrationRecordsCarryTheFineCounterPeriod) {
    uint32_t card = OpenCard();
    ASSERT_EQ(VexaSimSelectCard(1), 1);  // the fixture's own handle holds card 0, the library's open card 1
    struct Case {
        unsigned period;
        int32_t result;
    };
    for (Case c : {Case{800, 1}, Case{599, 0}, Case{1000, 1}, Case{4096 + 800, 0}}) {
        SCOPED_TRACE(c.period);
        ASSERT_EQ(VexaSimSetFineCounterPeriod(c.period), 1);
        EXPECT_EQ(VexaCalibrate(card), c.result);
        int32_t cal = -1;
        EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
        EXPECT_EQ(cal, static_cast<int32_t>(c.period));
    }
    EXPECT_EQ(VexaSimSetFineCounterPeriod(8192), 0);
    EXPECT_GE(VexaSimElapsedMs(), 4u * 1750u);  // set-ups and the wait for records, on the virtual clock
}

TEST_F(SimCard, NoRecordsAccrueOutsideTheCalibrationSetUpOrWithoutSampling) {
    WriteWordRequest(device, 0x20, 0x90);
    WriteWordRequest(device, 0x24, 0x67);
    EXPECT_EQ(SampleEnBitRequest(device), 1);  // interrupts still off
    sim::Pause(100);
    EXPECT_EQ(BytesWaiting(), 0u);
    EXPECT_EQ(EnableInterruptsRequest(device), 1);
    sim::Pause(100);
    EXPECT_EQ(BytesWaiting(), 100u * sim::kCalibrationRecordsPerMs * 16u);
    std::vector<RawSample> got = Read(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].timeWord, 800u);
    WriteWordRequest(device, 0x24, 0x21);  // the sampling set-up's value
    EXPECT_EQ(Request(device, IOCTL_CLEAR_SAMPLE_BUFFER), 1);
    sim::Pause(100);
    EXPECT_EQ(BytesWaiting(), 0u);
}

TEST_F(SimCard, TheVirtualClockMovesOnlyWithPausesAndNeverBack) {
    std::uint64_t start = sim::NowMs();
    host::Platform().sleep(500);
    EXPECT_EQ(sim::NowMs(), start + 500);
    EXPECT_EQ(VexaSimElapsedMs(), 500u);
    VexaSimUseVirtualClock(0);
    std::uint64_t real = sim::NowMs();
    EXPECT_GE(real, start + 500);
    VexaSimUseVirtualClock(1);
    EXPECT_GE(sim::NowMs(), real);
    VexaSimReset();
    EXPECT_EQ(VexaSimElapsedMs(), 0u);
}

// A source that records what the card tells it and produces one record per millisecond while
// the card samples.
class RecordingSource : public sim::SampleSource {
public:
    struct Call {
        std::uint64_t since, now;
        bool sampling, calibration;
        std::uint8_t motor1, motor2;
        std::uint32_t sampleDivider, room;
    };
    std::vector<Call> calls;
    std::vector<std::vector<std::uint8_t>> clears;
    void advance(const sim::CardSnapshot &card, std::uint64_t nowMs, std::vector<RawSample> &out) override {
        calls.push_back({card.sinceMs, nowMs, card.sampling, card.calibrationSetup, card.motor1Power,
                         card.motor2Power, card.sampleDivider, card.room});
        if (!card.sampling) return;
        for (std::uint64_t t = card.sinceMs; t < nowMs; ++t) {
            RawSample r{};
            r.encoder1 = static_cast<std::uint32_t>(t);
            r.timeWord = 0xFFFFE000u | 0x1234u;
            out.push_back(r);
        }
    }
    void onRequest(std::uint32_t code, const std::uint8_t *in, std::uint32_t inSize) override {
        if (code == IOCTL_CLEAR_ENCODER) clears.emplace_back(in, in + inSize);
    }
};

TEST_F(SimCard, ASourceProducesTheRecordsOfEachIntervalInTheStateOfThatInterval) {
    auto source = std::make_shared<RecordingSource>();
    sim::SetSampleSource(source);
    std::uint64_t t0 = sim::NowMs();
    MotorPowerRequest(device, 0x10, 0x80);
    SampleDividerRequest(device, 0x00012345);
    EnableInterruptsRequest(device);
    sim::Pause(50);
    SampleEnBitRequest(device);  // the 50 ms before it produced nothing
    sim::Pause(30);
    EXPECT_EQ(BytesWaiting(), 30u * 16u);
    const RecordingSource::Call &last = source->calls.back();
    EXPECT_EQ(last.since, t0 + 50);
    EXPECT_EQ(last.now, t0 + 80);
    EXPECT_TRUE(last.sampling);
    EXPECT_FALSE(last.calibration);
    EXPECT_EQ(last.motor1, 0x10);
    EXPECT_EQ(last.motor2, 0x80);
    EXPECT_EQ(last.sampleDivider, 0x00012345u);
    EXPECT_EQ(last.room, VEXA_SIM_BUFFER_CAPACITY);
    std::vector<RawSample> got = Read(30);
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got[0].encoder1, t0 + 50);
    EXPECT_EQ(got[0].timeWord, 0xFFFFF234u);  // as produced outside the calibration set-up

    WriteWordRequest(device, 0x20, 0x90);
    WriteWordRequest(device, 0x24, 0x67);
    sim::Pause(2);
    got = Read(10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].timeWord, 0xFFFFE000u | 800u);  // the card stamps the fine bits

    std::uint8_t select[4] = {7, 0, 0, 0};
    EXPECT_EQ(Request(device, IOCTL_CLEAR_ENCODER, select, 4), 1);
    ASSERT_EQ(source->clears.size(), 1u);
    EXPECT_EQ(source->clears[0], std::vector<std::uint8_t>(select, select + 4));

    sim::SetSampleSource(nullptr);  // the built-in source: calibration records only
    sim::Pause(3);
    EXPECT_EQ(BytesWaiting(), 3u * sim::kCalibrationRecordsPerMs * 16u);
}

}  // namespace

#endif  // VEXA_SIMULATOR
