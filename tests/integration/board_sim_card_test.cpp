// The simulated card's side of the driver's contract, through the build's own backend: the
// register file, input and output size checks, the sample buffer with its limits and overflow
// flags, the switches, injected failures, the calibration set-up, the clock and the hook for
// sample sources.
#include <cstring>
#include <vector>

#include "board/requests.h"
#include "board_sim_fixture.h"
#include "host/host.h"

#if defined(VEXA_SIMULATOR)
#include "sim/card.h"

using namespace vexa;
using namespace vexa::test;

namespace {

class SimCard : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        device = host::platform().openDevice("\\\\.\\QV7200");
        ASSERT_NE(device, host::kInvalidHandle);
    }
    void TearDown() override {
        host::platform().closeHandle(device);
        SimCardTest::TearDown();
    }
    // The words of the status block.
    std::vector<std::uint32_t> Status() {
        std::uint32_t block[7] = {};
        EXPECT_EQ(Request(device, IOCTL_GET_STATUS, block, 28, block, 28), 1);
        return std::vector<std::uint32_t>(block, block + 7);
    }
    std::uint32_t BytesWaiting() {
        std::uint32_t n = 0xFFFFFFFF;
        EXPECT_EQ(Request(device, IOCTL_DATA_AVAILABLE, &n, 4, &n, 4), 1);
        return n;
    }
    // One transfer into room for `records`; returns the records delivered.
    std::vector<RawSample> Read(std::uint32_t records, std::uint32_t extraBytes = 0) {
        std::vector<RawSample> buf(records + 1);
        std::uint32_t got = 0;
        EXPECT_EQ(Request(device, IOCTL_READ_SAMPLES, nullptr, 0, buf.data(), records * 16 + extraBytes, &got), 1);
        EXPECT_EQ(got % 16, 0u);
        buf.resize(got / 16);
        return buf;
    }
    static RawSample Sample(std::uint32_t n) {
        RawSample s{};
        s.status = static_cast<std::uint8_t>(n);
        s.encoder1 = n;
        s.encoder2 = ~n;
        s.timeWord = n * 7;
        return s;
    }
    host::Handle device = host::kInvalidHandle;
};

TEST_F(SimCard, RegistersKeepTheLastValueWrittenAlsoThroughAReset) {
    std::uint16_t value = 1;
    EXPECT_EQ(ReadWordRequest(device, 0x1234, &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(WriteWordRequest(device, 0x1234, 0xBEEF), 1);
    EXPECT_EQ(WriteWordRequest(device, 0xFFFF, 0x0102), 1);
    EXPECT_EQ(ResetRequest(device), 1);
    EXPECT_EQ(ReadWordRequest(device, 0x1234, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
    unsigned short simValue = 0;
    EXPECT_EQ(VexaSimGetRegister(0xFFFF, &simValue), 1);
    EXPECT_EQ(simValue, 0x0102);
    EXPECT_EQ(VexaSimGetRegister(0x10, nullptr), 0);
}

TEST_F(SimCard, RequestsWithBuffersTooSmallFailAndChangeNothing) {
    struct Case {
        std::uint32_t code;
        std::uint32_t inSize, outSize;
    };
    const Case cases[] = {
        {IOCTL_CLEAR_ENCODER, 3, 0},    {IOCTL_READ_WORD, 1, 2},       {IOCTL_READ_WORD, 2, 1},
        {IOCTL_WRITE_WORD, 3, 0},       {IOCTL_SET_THRESHOLD, 1, 0},   {IOCTL_SET_POLL_MODE, 0, 0},
        {IOCTL_GET_STATUS, 27, 28},     {IOCTL_GET_STATUS, 28, 27},    {IOCTL_DATA_AVAILABLE, 3, 4},
        {IOCTL_DATA_AVAILABLE, 4, 3},   {IOCTL_LASER_ON, 2, 0},        {IOCTL_LASER_OFF, 0, 0},
        {IOCTL_SET_RANGE_DIV, 1, 0},    {IOCTL_GET_FPGA_VERSION, 0, 1}, {IOCTL_BENCH_PCI_READ, 28, 20},
        {IOCTL_GET_DPC_READ_TIME, 4, 28},
    };
    std::uint8_t buf[32] = {0x34, 0x12, 0xEF, 0xBE};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " in " << c.inSize << " out " << c.outSize);
        std::uint32_t returned = 99;
        EXPECT_EQ(host::platform().deviceIoControl(device, c.code, buf, c.inSize, buf, c.outSize, &returned), 0);
        EXPECT_EQ(host::platform().getLastError(), sim::kErrorInsufficientBuffer);
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_EQ(Status()[1], 0u);  // no switch moved, no threshold taken
    EXPECT_EQ(Status()[2], 0u);
    std::uint32_t returned = 0;
    EXPECT_EQ(host::platform().deviceIoControl(device, 0x9C402888, nullptr, 0, nullptr, 0, &returned), 0);
    EXPECT_EQ(host::platform().getLastError(), sim::kErrorInvalidFunction);
    EXPECT_EQ(host::platform().deviceIoControl(device, IOCTL_READ_WORD, nullptr, 2, buf, 2, &returned), 0);
    EXPECT_EQ(host::platform().getLastError(), sim::kErrorInvalidParameter);
}

TEST_F(SimCard, TransfersDeliverWholeRecordsInOrderWithinTheReadLimit) {
    std::vector<RawSample> queued;
    for (std::uint32_t i = 0; i < 6; ++i) queued.push_back(Sample(i + 1));
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), 6), 1);
    EXPECT_EQ(BytesWaiting(), 96u);
    std::vector<RawSample> got = Read(2, 15);  // room for 2 records and a part of a third
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::memcmp(got.data(), queued.data(), 32), 0);
    VexaSimSetReadLimit(1);
    got = Read(4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::memcmp(&got[0], &queued[2], 16), 0);
    VexaSimSetReadLimit(0);
    got = Read(10);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::memcmp(got.data(), &queued[3], 48), 0);
    EXPECT_TRUE(Read(10).empty());
    EXPECT_EQ(BytesWaiting(), 0u);
    EXPECT_EQ(VexaSimQueueSamples(nullptr, 1), 0);
}

TEST_F(SimCard, QueueingPastTheCapacityDropsTheExcessAndSetsTheOverflowFlags) {
    std::vector<RawSample> many(VEXA_SIM_BUFFER_CAPACITY - 1);
    for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = Sample(i);
    ASSERT_EQ(VexaSimQueueSamples(many.data(), static_cast<unsigned>(many.size())), 1);
    EXPECT_EQ(Status()[4], 0u);
    const RawSample tail[3] = {Sample(0xA1), Sample(0xA2), Sample(0xA3)};
    ASSERT_EQ(VexaSimQueueSamples(tail, 3), 1);
    std::vector<std::uint32_t> status = Status();
    EXPECT_EQ(status[0], VEXA_SIM_BUFFER_CAPACITY * 16u);
    EXPECT_EQ(status[4], 1u);  // overflow
    EXPECT_EQ(status[5], 1u);  // L1 overflow
    EXPECT_EQ(Read(VEXA_SIM_BUFFER_CAPACITY - 1).size(), VEXA_SIM_BUFFER_CAPACITY - 1);
    std::vector<RawSample> last = Read(4);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].encoder1, 0xA1u);  // the first that fitted; the others were dropped

    // Each flag has its own clear; emptying the buffer clears neither.
    EXPECT_EQ(Request(device, IOCTL_CLEAR_SAMPLE_BUFFER), 1);
    EXPECT_EQ(Status()[4], 1u);
    EXPECT_EQ(Request(device, IOCTL_CLEAR_L1_OVERFLOW), 1);
    EXPECT_EQ(Status()[5], 0u);
    EXPECT_EQ(Status()[4], 1u);
    EXPECT_EQ(Request(device, IOCTL_CLEAR_OVERFLOW), 1);
    EXPECT_EQ(Status()[4], 0u);
    VexaSimSetOverflow(0x100);
    EXPECT_EQ(Status()[4], 0x100u);
}

TEST_F(SimCard, ClearingTheBufferDiscardsWhatWaits) {
    const RawSample two[2] = {Sample(1), Sample(2)};
    VexaSimQueueSamples(two, 2);
    EXPECT_EQ(Request(device, IOCTL_CLEAR_SAMPLE_BUFFER), 1);
    EXPECT_EQ(BytesWaiting(), 0u);
    EXPECT_TRUE(Read(2).empty());
}

TEST_F(SimCard, SwitchesShowInTheStatusBlockAndResetTurnsThemOff) {
    std::uint8_t zeros[4] = {};
    EXPECT_EQ(Request(device, IOCTL_LASER_ON, zeros, 4), 1);
    EXPECT_EQ(SampleEnBitRequest(device), 1);
    EXPECT_EQ(EnableInterruptsRequest(device), 1);
    EXPECT_EQ(SetPollModeRequest(device, 1), 1);
    EXPECT_EQ(SetThresholdRequest(device), 1);
    EXPECT_EQ(SetRangeDivRequest(device, 0x10020), 1);
    std::vector<std::uint32_t> s = Status();
    EXPECT_EQ(s[1], 0xFu);
    EXPECT_EQ(s[2], 32u);
    EXPECT_EQ(s[3], 0x20u);
    EXPECT_EQ(s[6], 1u);  // firmware word
    EXPECT_EQ(Request(device, IOCTL_LASER_OFF, zeros, 4), 1);
    EXPECT_EQ(SamplingDisableRequest(device), 1);
    EXPECT_EQ(Status()[1], 0xCu);
    EXPECT_EQ(ResetRequest(device), 1);
    EXPECT_EQ(Status()[1], 0u);
    EXPECT_EQ(DisableInterruptsRequest(device), 1);
}

TEST_F(SimCard, DiagnosticReadsAnswerTwentyEightBytes) {
    const std::uint32_t words[7] = {1, 2, 3, 4, 5, 6, 7};
    std::uint32_t block[7] = {};
    EXPECT_EQ(BenchReadRequest(device, words, block), 1);
    EXPECT_EQ(std::vector<std::uint32_t>(block, block + 7), std::vector<std::uint32_t>(words, words + 7));
    Read(1);
    EXPECT_EQ(DpcReadTimeRequest(device, block), 1);
    EXPECT_EQ(std::vector<std::uint32_t>(block, block + 7),
              (std::vector<std::uint32_t>{0x30, 0x20, 0x10, 0x50, 0x40, 0x70, 1}));
}

TEST_F(SimCard, InjectedFailuresComeAfterTheGivenSuccessesAndAreCounted) {
    VexaSimFailRequest(IOCTL_WRITE_WORD, 2, 1);
    const int expected[] = {1, 1, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(WriteWordRequest(device, 0x40, static_cast<std::uint16_t>(i)), expected[i]);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_WRITE_WORD), 4u);
    unsigned short value = 0;
    VexaSimGetRegister(0x40, &value);
    EXPECT_EQ(value, 3);
    std::uint8_t input[8] = {};
    EXPECT_EQ(VexaSimLastRequestInput(IOCTL_WRITE_WORD, input, sizeof input), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(input, input + 5), (std::vector<std::uint8_t>{0x40, 0, 3, 0, 0}));
    EXPECT_EQ(VexaSimLastRequestInput(IOCTL_LASER_ON, input, sizeof input), 0);
    // A failure reports the driver's error and writes no output.
    VexaSimFailRequest(IOCTL_GET_FPGA_VERSION, 0, 1);
    std::uint16_t word = 0x5555;
    EXPECT_EQ(FirmwareWordRequest(device, &word), 0);
    EXPECT_EQ(word, 0x5555);
    EXPECT_EQ(host::platform().getLastError(), sim::kErrorGenFailure);
}

TEST_F(SimCard, CalibrationRecordsCarryTheFineCounterPeriod) {
    uint32_t card = OpenCard();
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
    host::platform().sleep(500);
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
