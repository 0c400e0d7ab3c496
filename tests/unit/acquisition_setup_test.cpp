// Counter set-ups and fine-counter calibration on the scripted host: the steps, pauses and lock
// holds of both set-ups, how the calibration collects its records, the cal value it takes and
// keeps, and the failure paths.
#include "acquisition_fixture.h"

using namespace vexa;
using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

// Builds the expected traces of the sampling and calibration set-ups from lists of lines and
// compares them with what the scripted host recorded. Sequence turns register writes into lines,
// SetUpSteps places them among the steps both set-ups share, and operator+ joins the parts,
// copying its left side so that the shared constants stay unchanged. Calibration tests queue
// records, empty transfers or failures on feed before calling VexaCalibrate, which takes them in
// order. Pauses are also checked as exact totals through nowMs.
Lines operator+(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Within a set-up, which already holds the lock, the inner take is the third level; this is where
// the expected DeepestHold of 3 comes from.
const Lines kClearBuffer = {"take", "CLEAR_SAMPLE_BUFFER", "take", "CLEAR_L1_OVERFLOW", "release", "release"};

Lines Sequence(const std::vector<std::pair<int, int>> &pairs) {
    Lines out;
    for (auto [reg, value] : pairs) {
        char line[32];
        std::snprintf(line, sizeof line, "WRITE_WORD %04x %04x", reg, value);
        out.push_back(line);
        out.push_back("pause 50");
    }
    return out;
}
// Eleven writes, with 0x36 written twice. The calibration sequence differs in two registers only:
// 0x20 gets 0x90 instead of 0x10, and 0x24 gets 0x67 instead of 0x21.
const Lines kSamplingSequence = Sequence({{0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x10}, {0x22, 0x4D}, {0x24, 0x21},
                                          {0x28, 0x00}, {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00}, {0x32, 0x00},
                                          {0x34, 0x80}});
const Lines kCalibrationSequence = Sequence({{0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x90}, {0x22, 0x4D}, {0x24, 0x67},
                                             {0x28, 0x00}, {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00},
                                             {0x32, 0x00}, {0x34, 0x80}});

// Steps 2 to 8, shared by both set-ups.
Lines SetUpSteps(const Lines &sequence) {
    // These requests have no take or release of their own, as they are sent under the set-up's
    // outer hold. Only the buffer clear adds nested lock lines.
    return Lines{"SAMPLING_DISABLE", "pause 100", "SET_THRESHOLD 0020"} + sequence + Lines{"pause 500"} +
           kClearBuffer + Lines{"pause 500"};
}

// Comes to 1650 ms: 100 after sampling is disabled, 550 for the eleven writes, then 500 before and
// 500 after the buffer clear.
constexpr uint64_t kSetUpMs = 100 + 11 * 50 + 500 + 500;

class SetUp : public AcquisitionTest {
protected:
    SampleFeed feed{host};
};

// Twenty calibration records whose fourth carries `timeWord`; the others carry cal values that
// would pass (odd numbers 611 to 649, none of them a value the tests look for) if the wrong
// record were read.
std::vector<RawSample> CalibrationRecords(uint32_t timeWord) {
    std::vector<RawSample> v;
    for (uint32_t i = 0; i < 20; ++i) v.push_back(Sample(i, 611 + 2 * i));
    // Set directly because Sample replaces a time word of 0 with its own default.
    v[3].timeWord = timeWord;
    return v;
}

// --- Sampling set-up ---------------------------------------------------------------------------

TEST_F(SetUp, SamplingModeInitLoadsTheSamplingSetUp) {
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    // The buffer is cleared twice, once before the shared steps and once within them.
    EXPECT_EQ(Trace(host), Lines{"take"} + kClearBuffer + SetUpSteps(kSamplingSequence) + Lines{"release"});
    EXPECT_EQ(host.nowMs(), 1650u);
    // One outer take plus two for each of the two buffer clears.
    EXPECT_EQ(host.count(Event::LockTake), 5u);
    EXPECT_EQ(host.count(Event::LockRelease), 5u);
    EXPECT_EQ(DeepestHold(host), 3);
}

TEST_F(SetUp, SamplingModeInitGoesOnPastEveryFailure) {
    // 1000 is far more than the call sends of any code, so all matching requests fail.
    for (uint32_t code : {IOCTL_CLEAR_SAMPLE_BUFFER, IOCTL_CLEAR_L1_OVERFLOW, IOCTL_SAMPLING_DISABLE,
                          IOCTL_SET_THRESHOLD, IOCTL_WRITE_WORD})
        host.failRequest(code, 0, 1000);
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    // The sequence stops at its first failed write, without its pause; everything else still runs.
    const Lines failedClear = {"take", "CLEAR_SAMPLE_BUFFER", "release"};
    const Lines expected = Lines{"take"} + failedClear +
                           Lines{"SAMPLING_DISABLE", "pause 100", "SET_THRESHOLD 0020", "WRITE_WORD 0036 00a0",
                                 "pause 500"} +
                           failedClear + Lines{"pause 500", "release"};
    EXPECT_EQ(Trace(host), expected);
    // 100 + 500 + 500: the failed first write does not add its 50 ms.
    EXPECT_EQ(host.nowMs(), 1100u);
}

TEST_F(SetUp, ASequenceWhoseFourthWriteFailsCostsThreePauses) {
    // Lets three writes pass and fails the fourth once; the remaining seven are then not sent.
    host.failRequest(IOCTL_WRITE_WORD, 3, 1);
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    EXPECT_EQ(host.requestCount(IOCTL_WRITE_WORD), 4u);
    EXPECT_EQ(host.nowMs(), 100u + 3 * 50 + 500 + 500);
}

// --- Calibration ---------------------------------------------------------------------------

TEST_F(SetUp, CalibrateLoadsTheCalibrationSetUpAndSamplesTwentyRecords) {
    feed.records(CalibrationRecords(800));
    EXPECT_EQ(VexaCalibrate(card), 1);
    // Unlike the sampling set-up, calibration does not clear the buffer before the shared steps.
    const Lines expected = Lines{"take"} + SetUpSteps(kCalibrationSequence) +
                           Lines{"ENABLE_INTERRUPTS", "SET_SAMPLE_EN_BIT", "READ_SAMPLES", "SAMPLING_DISABLE",
                                 "release"};
    EXPECT_EQ(Trace(host), expected);
    EXPECT_EQ(feed.asked(), (std::vector<uint32_t>{20}));
    EXPECT_EQ(host.nowMs(), kSetUpMs);
    EXPECT_EQ(DeepestHold(host), 3);
    int32_t cal = 0;
    EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 800);
}

TEST_F(SetUp, TheCalValueIsTheFourthRecordsFineBitsReadUnsignedAndStoredInAnyCase) {
    struct Case {
        uint32_t timeWord;
        int32_t result;
        int32_t stored;
    };
    // The value is the low 13 bits of the time word, and 600 to 1000 passes with both ends
    // included. 0xFFFFE000 | 800 leaves 800 and passes; 0x1000 | 700 is 4796 and fails.
    const Case cases[] = {
        {599, 0, 599},
        {600, 1, 600},
        {1000, 1, 1000},
        {1001, 0, 1001},
        {0x1000 | 700, 0, 0x1000 | 700},  // bit 12 is no sign here
        {0x1FFF, 0, 8191},
        {0xFFFFE000u | 800, 1, 800},      // coarse count and invalid bit do not take part
        {0x80000000u, 0, 0},
    };
    for (const Case &c : cases) {
        // A known value is stored first, so the check below proves that even a calibration
        // returning 0 for a value out of range has replaced it.
        ASSERT_EQ(VexaSetCalValue(card, 123), 1);
        feed.records(CalibrationRecords(c.timeWord));
        EXPECT_EQ(VexaCalibrate(card), c.result) << std::hex << c.timeWord;
        int32_t cal = 0;
        EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
        EXPECT_EQ(cal, c.stored) << std::hex << c.timeWord;
    }
}

TEST_F(SetUp, RecordsArrivingInPiecesAreCollectedInOrderWithoutPauses) {
    const std::vector<RawSample> all = CalibrationRecords(640);
    for (uint32_t i = 0; i < 20; ++i) feed.records({all[i]});
    EXPECT_EQ(VexaCalibrate(card), 1);
    std::vector<uint32_t> asked;
    // Each transfer asks only for the records still missing: 20, then 19, down to 1.
    for (uint32_t i = 20; i > 0; --i) asked.push_back(i);
    EXPECT_EQ(feed.asked(), asked);
    EXPECT_EQ(host.nowMs(), kSetUpMs);

    // The fourth record overall, wherever the piece boundaries fall.
    const std::vector<RawSample> other = CalibrationRecords(960);
    // The split falls just before the fourth record, so taking index 3 of a single piece would
    // give the wrong value.
    feed.records({other.begin(), other.begin() + 3}).records({other.begin() + 3, other.end()});
    EXPECT_EQ(VexaCalibrate(card), 1);
    int32_t cal = 0;
    VexaGetCalValue(card, &cal);
    EXPECT_EQ(cal, 960);
}

TEST_F(SetUp, FiftyEmptyTransfersOverTheWholeCalibrationAreTolerated) {
    const std::vector<RawSample> all = CalibrationRecords(700);
    feed.empty(25).records({all.begin(), all.begin() + 2}).empty(25).records({all.begin() + 2, all.end()});
    EXPECT_EQ(VexaCalibrate(card), 1);
    // Each empty transfer costs a pause of 100 ms, so the total is 1650 + 5000 = 6650 ms.
    EXPECT_EQ(host.nowMs(), kSetUpMs + 50 * 100);
    // One request comes from the set-up steps, the other follows the last record.
    EXPECT_EQ(host.requestCount(IOCTL_SAMPLING_DISABLE), 2u);
}

TEST_F(SetUp, TheFiftyFirstEmptyTransferFailsEvenWithRecordsBetween) {
    VexaSetCalValue(card, 777);
    const std::vector<RawSample> all = CalibrationRecords(700);
    // 25 + 26 makes 51 empty transfers; the records in between do not restart the count. The final
    // piece is not asked for.
    feed.empty(25).records({all.begin(), all.begin() + 2}).empty(26).records({all.begin() + 2, all.end()});
    host.clearEvents();
    EXPECT_EQ(VexaCalibrate(card), 0);
    // The transfer that goes over the limit is still followed by its pause, hence 51 and not 50.
    EXPECT_EQ(host.nowMs(), kSetUpMs + 51 * 100);
    EXPECT_EQ(host.requestCount(IOCTL_READ_SAMPLES), 25u + 1 + 26);
    EXPECT_EQ(host.requestCount(IOCTL_SAMPLING_DISABLE), 1u);  // sampling is left on
    EXPECT_EQ(Trace(host).back(), "release");
    int32_t cal = 0;
    VexaGetCalValue(card, &cal);
    EXPECT_EQ(cal, 777);
}

TEST_F(SetUp, AFailedTransferOrAllocationFailsTheCalibrationAndKeepsTheCalValue) {
    VexaSetCalValue(card, 777);
    feed.records(Samples(0, 5)).failure();
    EXPECT_EQ(VexaCalibrate(card), 0);
    // Checked before the second call, whose set-up steps would add another request to the count.
    EXPECT_EQ(host.requestCount(IOCTL_SAMPLING_DISABLE), 1u);

    CountingMemory::failNext = true;
    EXPECT_EQ(VexaCalibrate(card), 0);
    int32_t cal = 0;
    VexaGetCalValue(card, &cal);
    EXPECT_EQ(cal, 777);
    EXPECT_EQ(host.count(Event::LockTake), host.count(Event::LockRelease));
}

TEST_F(SetUp, CalibrateGoesOnPastFailedSetUpSteps) {
    for (uint32_t code : {IOCTL_SAMPLING_DISABLE, IOCTL_SET_THRESHOLD, IOCTL_WRITE_WORD, IOCTL_CLEAR_SAMPLE_BUFFER,
                          IOCTL_ENABLE_INTERRUPTS, IOCTL_SET_SAMPLE_EN_BIT})
        host.failRequest(code, 0, 1000);
    feed.records(CalibrationRecords(900));
    EXPECT_EQ(VexaCalibrate(card), 1);
    // Both sampling requests are still made, and sampling is switched off at the end.
    EXPECT_EQ(host.requestCount(IOCTL_ENABLE_INTERRUPTS), 1u);
    EXPECT_EQ(host.requestCount(IOCTL_SET_SAMPLE_EN_BIT), 1u);
    // Failed requests are counted too: one from the set-up steps and one at the end.
    EXPECT_EQ(host.requestCount(IOCTL_SAMPLING_DISABLE), 2u);
    int32_t cal = 0;
    VexaGetCalValue(card, &cal);
    EXPECT_EQ(cal, 900);
}

// --- Stored cal value ----------------------------------------------------------------------

TEST_F(SetUp, AnyCalValueCanBeSetAndIsKeptThroughCloseAndInit) {
    // 640 comes last because it is the value expected after the card is reopened below.
    for (int32_t value : {0, -1, 5000, INT32_MIN, INT32_MAX, 640}) {
        host.clearEvents();
        EXPECT_EQ(VexaSetCalValue(card, value), 1);
        // Starts at 1, which is not among the values tried, so a call that wrote nothing would be
        // noticed.
        int32_t cal = 1;
        EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
        EXPECT_EQ(cal, value);
        EXPECT_EQ(Trace(host), (Lines{"take", "release", "take", "release"}));
    }
    ASSERT_EQ(VexaClose(card), 1);
    // The stored value outlasts this call as well as the close, so a test that relies on an
    // earlier cal value has to set it itself.
    VexaDllInit();
    ASSERT_EQ(VexaOpen(3, nullptr), 0);
    int32_t cal = 1;
    EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 640);

    host.clearEvents();
    // The null pointer is refused before the lock is taken, although the card is open.
    EXPECT_EQ(VexaGetCalValue(card, nullptr), 0);
    EXPECT_EQ(Trace(host), Lines{});
}

}  // namespace
