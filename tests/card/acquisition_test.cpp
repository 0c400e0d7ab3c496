// Acquisition on the card, through the public API: the sampling set-up, the fine-counter
// calibration against the card's period, and sample transfers in both modes, with the sizes
// each transfer asked for and the byte counts the device reported.
#include <cstring>
#include <vector>

#include "card/card_fixture.h"

namespace {

using vexa::test::OpenCardTest;
using vexa::test::Device;
using vexa::test::LoggedRequest;

// Each index gives a distinct record, so a byte comparison exposes a skipped, repeated or
// reordered one. status and signal repeat after 256 records, while encoder1 still tells Record(0)
// from Record(256): 0 against 2560.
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
// The length comes from b alone, so a must hold at least b.size() records; anything after them in
// a is not looked at.
bool Same(const RawSample *a, const std::vector<RawSample> &b) {
    return std::memcmp(a, b.data(), b.size() * sizeof(RawSample)) == 0;
}
// The output sizes of the sample transfers among these requests.
std::vector<uint32_t> TransferSizes(const std::vector<LoggedRequest> &log) {
    std::vector<uint32_t> sizes;
    for (const LoggedRequest &r : log) {
        if (r.code == IOCTL_READ_SAMPLES) sizes.push_back(r.outputSize);
    }
    return sizes;
}
size_t CountOf(const std::vector<LoggedRequest> &log, uint32_t code) {
    size_t n = 0;
    for (const LoggedRequest &r : log) n += r.code == code;
    return n;
}

class Acquisition : public OpenCardTest {};

TEST_F(Acquisition, SamplingModeInitLoadsTheSamplingSetUpAndEmptiesTheBuffer) {
    // Seven records left waiting beforehand give the empty-buffer check at the end its meaning:
    // without them it would find 0 even if the set-up cleared nothing.
    const std::vector<RawSample> stale = Records(0, 7);
    ASSERT_TRUE(Device().queueSamples(stale.data(), 7));
    const uint64_t before = Paused();
    EXPECT_EQ(VexaSamplingModeInit(card), 1);
    ExpectPaused(before, 1650);
    EXPECT_EQ(Register(0x20), 0x10);
    EXPECT_EQ(Register(0x24), 0x21);
    EXPECT_EQ(Register(0x36), 0x07);
    EXPECT_EQ(Register(0x34), 0x80);
    const std::vector<LoggedRequest> sent = NewRequests();
    EXPECT_EQ(CountOf(sent, IOCTL_CLEAR_SAMPLE_BUFFER), 2u);
    EXPECT_EQ(CountOf(sent, IOCTL_CLEAR_L1_OVERFLOW), 2u);
    EXPECT_EQ(CountOf(sent, IOCTL_WRITE_WORD), 11u);
    uint32_t waiting = 99;
    EXPECT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(Acquisition, CalibrateMeasuresTheFineCounterPeriod) {
    struct Case {
        unsigned period;
        int32_t result;
    };
    // 600 and 1000 are accepted while 599 and 1001 are not, which pins both ends of the range as
    // inclusive.
    for (const Case &k :
         {Case{800, 1}, Case{600, 1}, Case{1000, 1}, Case{777, 1}, Case{599, 0}, Case{1001, 0}, Case{4700, 0}}) {
        ASSERT_TRUE(Device().setFineCounterPeriod(k.period));
        EXPECT_EQ(VexaCalibrate(card), k.result) << k.period;
        int32_t cal = 0;
        EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
        EXPECT_EQ(cal, static_cast<int32_t>(k.period));  // stored also when out of range
    }
    // The card was left in the calibration set-up, with sampling off again.
    EXPECT_EQ(Register(0x20), 0x90);
    EXPECT_EQ(Register(0x24), 0x67);
    // The log spans all seven calibrations: its first transfer belongs to the 800 case and its
    // last entry to the 4700 case, so sampling is switched off after a rejected period too.
    const std::vector<LoggedRequest> sent = NewRequests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, IOCTL_SAMPLING_DISABLE);
    // Each calibration's transfers ask only for the records still wanted: 20 at first.
    const std::vector<uint32_t> sizes = TransferSizes(sent);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 20u * 16u);
}

TEST_F(Acquisition, ACardThatNeverSamplesFailsTheCalibrationAndKeepsTheCalValue) {
    ASSERT_EQ(VexaSetCalValue(card, 712), 1);
    // Failing the request that sets the enable bit leaves the device without records, so the
    // calibration must end by its own limit on tries.
    ASSERT_TRUE(Device().failRequest(IOCTL_SET_SAMPLE_EN_BIT, 0, 1));
    const uint64_t before = Paused();
    EXPECT_EQ(VexaCalibrate(card), 0);
    // A fixed 1650 plus 51 tries of 100 each, 6750 in all. Changing the number of tries changes
    // both this sum and the list of sizes below, where each try still wants all 20 records.
    ExpectPaused(before, 1650u + 51 * 100);
    EXPECT_EQ(TransferSizes(NewRequests()), std::vector<uint32_t>(51, 20u * 16u));
    int32_t cal = 0;
    EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
    EXPECT_EQ(cal, 712);
}

TEST_F(Acquisition, SingleTransfersDeliverWhatIsWaiting) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 10);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 10));
    uint32_t waiting = 0;
    EXPECT_EQ(VexaDataAvailable(card, &waiting), 1);
    EXPECT_EQ(waiting, 10u);
    // Drops the requests logged so far, so the exact counts at the end cover just the three
    // VexaGetBufferedSamples calls.
    NewRequests();

    RawSample buffer[16];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, 0), 1);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(Same(buffer, Records(0, 4)));
    // A last argument of 2 behaves like 0 here: the call returns 1 with the 6 records left, fewer
    // than the 16 asked for, and does not wait for more.
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 16, &count, 2), 1);
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(Same(buffer, Records(4, 6)));
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 16, &count, 0), 1);
    EXPECT_EQ(count, 0);
    // One transfer each, with room for all the records asked for, each followed by the status.
    const std::vector<LoggedRequest> sent = NewRequests();
    EXPECT_EQ(TransferSizes(sent), (std::vector<uint32_t>{64, 256, 256}));
    EXPECT_EQ(CountOf(sent, IOCTL_GET_STATUS), 3u);
}

TEST_F(Acquisition, WaitForAllCollectsRecordsOverSeveralTransfers) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_TRUE(Device().setReadLimit(3));
    const std::vector<RawSample> queued = Records(20, 10);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 10));
    NewRequests();
    const uint64_t start = Paused();
    RawSample buffer[10];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 10, &count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(Same(buffer, queued));
    // Each transfer asks for the records still missing; the device delivered 3, 3, 3 and 1.
    EXPECT_EQ(TransferSizes(NewRequests()), (std::vector<uint32_t>{160, 112, 64, 16}));
    // 10 for each of the three transfers that left records missing; the fourth completes the ten
    // and adds no pause.
    ExpectPaused(start, 30);
}

TEST_F(Acquisition, APartialRecordAtTheEndOfATransferIsDropped) {
    // The device reports the bytes it delivered; a transfer never splits a record, so the
    // count is whole records whatever room the library gave.
    const std::vector<RawSample> queued = Records(0, 3);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 3));
    RawSample buffer[3];
    int32_t count = -1;
    // With three records waiting and room for three, a limit of two makes the delivery fall short
    // of the request, so count has to come from the bytes delivered.
    ASSERT_TRUE(Device().setReadLimit(2));
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 3, &count, 0), 1);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Same(buffer, Records(0, 2)));
}

TEST_F(Acquisition, TheOverflowFlagGivesTwoUntilCleared) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 5);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 5));
    ASSERT_TRUE(Device().setOverflow(1));
    RawSample buffer[5];
    int32_t count = -1;
    // 2 is not a failure: the records and their count arrive as usual, and the result reports the
    // overflow on top.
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

TEST_F(Acquisition, AFullBufferOverflowsAndTheRecordsThatFitAreDelivered) {
    const uint32_t capacity = Device().capacity();
    std::vector<RawSample> many = Records(0, capacity + 3);
    ASSERT_TRUE(Device().queueSamples(many.data(), capacity + 3));
    // Room for every queued record, so the shortfall comes from the device's capacity and not from
    // the caller's buffer.
    std::vector<RawSample> buffer(capacity + 3);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), capacity + 3, &count, 0), 2);
    ASSERT_EQ(count, static_cast<int32_t>(capacity));
    EXPECT_TRUE(Same(buffer.data(), Records(0, capacity)));
    EXPECT_EQ(VexaClearOverflow(card), 1);
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 1, &count, 0), 1);
    // The three excess records are gone, not held back for a later transfer.
    EXPECT_EQ(count, 0);
}

TEST_F(Acquisition, WaitForAllGivesUpWhenRecordsStopComing) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    const std::vector<RawSample> queued = Records(0, 2);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 2));
    const uint64_t start = Paused();
    RawSample buffer[4];
    int32_t count = -1;
    // Giving up returns 0, yet count and buffer still hold the two records that came, so count
    // matters even after a 0.
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, VEXA_WAIT_FOR_ALL), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Same(buffer, queued));
    // The total follows the public limit, so a change of that constant moves this expectation with
    // it.
    ExpectPaused(start, 10u * VEXA_WAIT_FOR_ALL_EMPTY_LIMIT);
}

TEST_F(Acquisition, AFailedTransferKeepsTheRecordsAlreadyDelivered) {
    ASSERT_EQ(VexaSamplingModeInit(card), 1);
    ASSERT_TRUE(Device().setReadLimit(2));
    const std::vector<RawSample> queued = Records(0, 6);
    ASSERT_TRUE(Device().queueSamples(queued.data(), 6));
    // Lets one transfer through and fails the next: two records arrive, then the call stops with
    // 0.
    ASSERT_TRUE(Device().failRequest(IOCTL_READ_SAMPLES, 1, 1));
    RawSample buffer[6];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 6, &count, VEXA_WAIT_FOR_ALL), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Same(buffer, Records(0, 2)));
    // The records not delivered are still waiting.
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, 4, &count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(count, 4);
    // Records 2 to 5 arrive intact, so the failed transfer took nothing from the queue. The limit
    // of two still holds, so these four need two transfers.
    EXPECT_TRUE(Same(buffer, Records(2, 4)));
}

}  // namespace
