// Sample transfer on the scripted host: the transfer buffer, single and wait-for-all transfers,
// the overflow query under the held lock, the bound on waiting, and every failure path.
#include "acquisition_fixture.h"

using namespace vexa;
using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

// The tests put driver answers into a feed, call the transfer functions, and compare the result,
// the count, the caller's bytes and the recorded order of locks, requests and pauses.
// VexaGetBufferedSamples reads into one zeroed transfer buffer of its own and copies out only
// whole records, so a test can check both buffers. Its result is 0 on failure, 1 on success, and 2
// when the transfer succeeded and the status word is not zero. CountingMemory keeps static
// counters, so a loop that compares them pass by pass resets them first.
class Transfer : public AcquisitionTest {
protected:
    // The caller's buffer, every byte 0x5A so that anything written is seen.
    std::vector<RawSample> callerBuffer(std::size_t n) {
        std::vector<RawSample> b(n);
        std::memset(b.data(), 0x5A, n * sizeof(RawSample));
        return b;
    }
    // Looks at bytes, not records, so that even part of a record written past the count is seen.
    // The value must match the one callerBuffer fills in. With n of 0 the result is true.
    static bool Untouched(const RawSample *r, std::size_t n) {
        const auto *p = reinterpret_cast<const unsigned char *>(r);
        for (std::size_t i = 0; i < n * sizeof(RawSample); ++i)
            if (p[i] != 0x5A) return false;
        return true;
    }
    // Bound to the base fixture's host, which is constructed before this member. Answers are used
    // up in the order they are queued, and once they run out a transfer delivers nothing.
    SampleFeed feed{host};
};

// --- One transfer --------------------------------------------------------------------------

TEST_F(Transfer, ReadSampleBlockHandsTheDriverTheWholeRoomAndCountsWholeRecords) {
    const std::vector<RawSample> two = Samples(0, 3);
    feed.bytes(two, 40);  // two records and half of a third
    TransferBuffer block = NewTransferBuffer(5);
    ASSERT_TRUE(block);
    // Starts at a value no case here can produce, so a count that was never written is noticed.
    uint32_t received = 99;
    EXPECT_EQ(ReadSampleBlock(device(), block.get(), 5, &received), 1);
    // 40 bytes / 16 per record = 2, and the 8 bytes left over are not counted.
    EXPECT_EQ(received, 2u);
    EXPECT_TRUE(SameRecords(block.get(), two.data(), 2));
    // Beyond what the driver wrote, the buffer is as it was allocated: zero.
    const auto *bytes = reinterpret_cast<const unsigned char *>(block.get());
    // Starts at 40, not 32: the half record does stay in the transfer buffer, it is just not
    // counted.
    for (std::size_t i = 40; i < 5 * sizeof(RawSample); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The driver is asked in records (5), while the allocation below is in bytes: 5 x 16 = 80.
    EXPECT_EQ(feed.asked(), (std::vector<uint32_t>{5}));
    EXPECT_EQ(feed.inSizes(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(CountingMemory::sizes, (std::vector<std::size_t>{80}));
}

TEST_F(Transfer, ReadSampleBlockNeverCountsMoreRecordsThanItsBufferHolds) {
    // The driver reports 0xFFFFFFF0 bytes, which would be 268,435,455 records. The count must stop
    // at the room of 2, or a caller copying that many would read far past the buffer.
    feed.bytes(Samples(0, 2), 0xFFFFFFF0u);
    TransferBuffer block = NewTransferBuffer(2);
    uint32_t received = 0;
    EXPECT_EQ(ReadSampleBlock(device(), block.get(), 2, &received), 1);
    EXPECT_EQ(received, 2u);
}

TEST_F(Transfer, AFailedTransferOrAllocationLeavesNoRecordsAndNoBuffer) {
    TransferBuffer block = NewTransferBuffer(4);
    uint32_t received = 99;
    feed.failure();
    EXPECT_EQ(ReadSampleBlock(device(), block.get(), 4, &received), 0);
    EXPECT_EQ(received, 0u);
    // Releases the buffer now, so that the counters below show one allocation matched by one
    // release.
    block.reset();
    EXPECT_EQ(CountingMemory::allocations, 1);
    EXPECT_EQ(CountingMemory::releases, 1);

    // Makes a single allocation fail; the flag has to be set again for another.
    CountingMemory::failNext = true;
    EXPECT_FALSE(NewTransferBuffer(4));
    // None of these sizes reaches the allocator. One record over the maximum is 0x10000000, and
    // times 16 that is 2^32, which no longer fits in 32 bits.
    for (uint32_t n : {0u, VEXA_MAX_TRANSFER_RECORDS + 1, 0xFFFFFFFFu}) EXPECT_FALSE(NewTransferBuffer(n)) << n;
    // The first buffer and the refused allocation are both recorded, which makes 2; the three bad
    // sizes add nothing.
    EXPECT_EQ(CountingMemory::sizes.size(), 2u);
}

// The cost of a transfer follows the records it delivers, not the records asked for: one buffer
// per call, handed to the driver whole but written by nothing else, so that with a few records
// waiting a transfer for 4 million costs what one for 8 does. (The allocator's zeroed pages are
// only read here, which leaves them unused.)
TEST_F(Transfer, AHugeTransferTouchesOnlyTheRecordsDelivered) {
    // 1 << 22 is 4,194,304 records, a buffer of 64 MiB, against 128 bytes for 8 records.
    for (uint32_t n : {8u, 1u << 22}) {
        SCOPED_TRACE(n);
        CountingMemory::reset();
        CountingMemory::scanOnRelease = true;
        feed.records(Samples(0, 4));
        // Room for 8 records even when n is 4 million, so copying n records instead of the 4
        // received would run past the end.
        std::vector<RawSample> buffer(8);
        int32_t count = -1;
        // The caller's buffer needs room for n records only where they arrive: 4 here.
        EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), n, &count, 0), 1);
        EXPECT_EQ(count, 4);
        EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 4).data(), 4));
        EXPECT_EQ(CountingMemory::sizes, (std::vector<std::size_t>{std::size_t{n} * sizeof(RawSample)}));
        EXPECT_LE(CountingMemory::lastWrittenBytes, 4 * sizeof(RawSample)) << "the buffer was written beyond";
        CountingMemory::scanOnRelease = false;
    }
}

// --- Single transfer -----------------------------------------------------------------------

TEST_F(Transfer, NoRecordsAskedForStillQueriesTheOverflowFlag) {
    // 0x100 has its only set bit in the high byte, so a test of the low byte alone would miss the
    // overflow.
    for (auto [word, result] : {std::pair<uint32_t, int32_t>{0, 1}, {0x100, 2}}) {
        host.answerStatusWord16(word);
        host.clearEvents();
        int32_t count = -1;
        // A null buffer is accepted here because n is 0; with records wanted it is an error.
        EXPECT_EQ(VexaGetBufferedSamples(card, nullptr, 0, &count, VEXA_WAIT_FOR_ALL), result);
        EXPECT_EQ(count, 0);
        // The overflow query takes the lock again inside the outer hold, so the lock must allow
        // re-entry. No READ_SAMPLES appears.
        EXPECT_EQ(Trace(host), (Lines{"take", "take", "GET_STATUS", "release", "release"}));
    }
    EXPECT_TRUE(CountingMemory::sizes.empty());
}

TEST_F(Transfer, EveryModeButOneMakesASingleTransfer) {
    struct Case {
        int32_t mode;
        uint32_t waiting;
        uint32_t overflowWord;
        int32_t result;
    };
    // Rows are mode, records waiting, status word and result. A short or empty transfer is a
    // success in these modes: the third row delivers nothing and still returns 1. Any word other
    // than 0 gives 2.
    const Case cases[] = {{0, 5, 0, 1}, {2, 5, 1, 2}, {-1, 0, 0, 1}, {0x7FFFFFFF, 0, 7, 2}, {0, 8, 0, 1}};
    for (const Case &c : cases) {
        host.answerStatusWord16(c.overflowWord);
        feed.records(Samples(10, c.waiting));
        host.clearEvents();
        std::vector<RawSample> buffer = callerBuffer(8);
        int32_t count = -1;
        EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 8, &count, c.mode), c.result) << c.mode;
        EXPECT_EQ(count, static_cast<int32_t>(c.waiting));
        EXPECT_TRUE(SameRecords(buffer.data(), Samples(10, c.waiting).data(), c.waiting));
        EXPECT_TRUE(Untouched(buffer.data() + c.waiting, 8 - c.waiting)) << "beyond the count";
        // One READ_SAMPLES and no pause, even where only 5 of the 8 records arrived.
        EXPECT_EQ(Trace(host), (Lines{"take", "READ_SAMPLES", "take", "GET_STATUS", "release", "release"}));
    }
}

TEST_F(Transfer, APartialRecordAtTheEndIsDropped) {
    feed.bytes(Samples(0, 3), 40);
    std::vector<RawSample> buffer = callerBuffer(4);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 4, &count, 0), 1);
    EXPECT_EQ(count, 2);
    // The 8 bytes of the third record must not reach the caller, so everything from record 2 on
    // still holds the fill.
    EXPECT_TRUE(Untouched(buffer.data() + 2, 2));
}

// --- Wait-for-all ---------------------------------------------------------------------------

TEST_F(Transfer, WaitForAllAppendsPiecesAndAsksOnlyForWhatIsMissing) {
    host.answerStatusWord16(0x40);
    feed.records(Samples(0, 3)).empty().records(Samples(3, 4)).records(Samples(7, 1));
    // One record more than is asked for, as a guard behind the last one.
    std::vector<RawSample> buffer = callerBuffer(9);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 8, &count, VEXA_WAIT_FOR_ALL), 2);
    EXPECT_EQ(count, 8);
    EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 8).data(), 8));
    EXPECT_TRUE(Untouched(buffer.data() + 8, 1));
    // Each request is 8 less what has arrived: 8, then 8 - 3 = 5, still 5 after the empty
    // transfer, then 5 - 4 = 1.
    EXPECT_EQ(feed.asked(), (std::vector<uint32_t>{8, 5, 5, 1}));
    EXPECT_EQ(CountingMemory::sizes, (std::vector<std::size_t>{128}));  // one buffer for the call
    // One hold from the first transfer to the overflow query, pauses included.
    EXPECT_EQ(Trace(host), (Lines{"take", "READ_SAMPLES", "pause 10", "READ_SAMPLES", "pause 10", "READ_SAMPLES",
                                  "pause 10", "READ_SAMPLES", "take", "GET_STATUS", "release", "release"}));
}

TEST_F(Transfer, AFailedTransferKeepsWhatEarlierTransfersDelivered) {
    feed.records(Samples(0, 2)).records(Samples(2, 3)).failure();
    std::vector<RawSample> buffer = callerBuffer(10);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 10, &count, VEXA_WAIT_FOR_ALL), 0);
    // The result is 0 but the count is 2 + 3 = 5, so a caller must read the count after a failure
    // too.
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 5).data(), 5));
    EXPECT_TRUE(Untouched(buffer.data() + 5, 5));
    // A failed transfer ends the call before the overflow query.
    EXPECT_EQ(host.requestCount(IOCTL_GET_STATUS), 0u);
    EXPECT_EQ(host.count(Event::LockTake), host.count(Event::LockRelease));
}

TEST_F(Transfer, AFailedAllocationFailsBeforeAnyTransfer) {
    feed.records(Samples(0, 1));
    for (int32_t mode : {0, VEXA_WAIT_FOR_ALL}) {
        CountingMemory::failNext = true;
        std::vector<RawSample> buffer = callerBuffer(3);
        int32_t count = -1;
        EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 3, &count, mode), 0);
        // The count is set to 0 here, whereas bad arguments leave it as it was.
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(Untouched(buffer.data(), 3));
    }
    EXPECT_EQ(host.requestCount(IOCTL_READ_SAMPLES), 0u);
}

TEST_F(Transfer, AFailedOverflowQueryFailsWithTheRecordsDelivered) {
    // Lets no request through first and then fails two, one for each mode in the loop.
    host.failRequest(IOCTL_GET_STATUS, 0, 2);
    for (int32_t mode : {0, VEXA_WAIT_FOR_ALL}) {
        // All 4 records come in one transfer, so both modes reach the query and nothing but the
        // query fails.
        feed.records(Samples(0, 4));
        std::vector<RawSample> buffer = callerBuffer(4);
        int32_t count = -1;
        EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 4, &count, mode), 0);
        EXPECT_EQ(count, 4);
        EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 4).data(), 4));
    }
}

TEST_F(Transfer, WaitForAllGivesUpAfterALongRunOfEmptyTransfers) {
    feed.records(Samples(0, 3));  // then nothing more arrives
    std::vector<RawSample> buffer = callerBuffer(5);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 5, &count, VEXA_WAIT_FOR_ALL), 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 3).data(), 3));
    // One transfer brings the 3 records, then the full run of empty ones follows. That is limit +
    // 1 transfers with limit pauses between them.
    EXPECT_EQ(host.requestCount(IOCTL_READ_SAMPLES), 1 + VEXA_WAIT_FOR_ALL_EMPTY_LIMIT);
    EXPECT_EQ(host.requestCount(IOCTL_GET_STATUS), 0u);
    // A pause between any two transfers, none after the last.
    EXPECT_EQ(host.nowMs(), 10u * VEXA_WAIT_FOR_ALL_EMPTY_LIMIT);
    // The lock is held through the whole wait, so another thread using this card waits just as
    // long.
    EXPECT_EQ(host.count(Event::LockTake), 1u);
    EXPECT_EQ(host.count(Event::LockRelease), 1u);
}

// The bound of the wait is the same for every n: the same transfers and pauses, one buffer, and
// no transfer that costs more for a larger n.
TEST_F(Transfer, WaitForAllGivesUpAfterTheSameTimeWhateverN) {
    for (uint32_t n : {5u, 1u << 22}) {
        SCOPED_TRACE(n);
        host.clearEvents();
        CountingMemory::reset();
        CountingMemory::scanOnRelease = true;
        // Taken as a difference, so the check holds whatever the clock already showed.
        const uint64_t start = host.nowMs();
        const uint32_t transfersBefore = host.requestCount(IOCTL_READ_SAMPLES);
        // One record of room is enough for either n, because nothing arrives and so nothing is
        // copied.
        RawSample buffer[1];
        int32_t count = -1;
        EXPECT_EQ(VexaGetBufferedSamples(card, buffer, n, &count, VEXA_WAIT_FOR_ALL), 0);
        EXPECT_EQ(count, 0);
        // An empty card from the start: the empty transfers, with a pause between any two.
        EXPECT_EQ(host.nowMs() - start, 10u * (VEXA_WAIT_FOR_ALL_EMPTY_LIMIT - 1));
        EXPECT_EQ(host.requestCount(IOCTL_READ_SAMPLES) - transfersBefore, VEXA_WAIT_FOR_ALL_EMPTY_LIMIT);
        EXPECT_EQ(CountingMemory::sizes, (std::vector<std::size_t>{std::size_t{n} * sizeof(RawSample)}));
        EXPECT_EQ(CountingMemory::lastWrittenBytes, 0u) << "the buffer was written";
        CountingMemory::scanOnRelease = false;
    }
}

TEST_F(Transfer, OnlyEmptyTransfersInARowEndTheWait) {
    const unsigned justBelow = VEXA_WAIT_FOR_ALL_EMPTY_LIMIT - 1;
    // Each run stops one short of the limit. Together they exceed it for any limit above 2, so the
    // call succeeds only if a delivered record starts the count of empties again.
    feed.empty(justBelow).records(Samples(0, 1)).empty(justBelow).records(Samples(1, 1));
    std::vector<RawSample> buffer = callerBuffer(2);
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer.data(), 2, &count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(SameRecords(buffer.data(), Samples(0, 2).data(), 2));
    EXPECT_EQ(host.requestCount(IOCTL_READ_SAMPLES), 2 * justBelow + 2);
}

// --- Arguments -------------------------------------------------------------------------------

TEST_F(Transfer, BadArgumentsFailBeforeAnyAllocationLockOrRequest) {
    RawSample buffer[1];
    struct Case {
        const char *name;
        RawSample *buffer;
        uint32_t n;
        bool withCount;
    };
    // The count pointer is required even when n is 0, while a null buffer is refused only when
    // records are wanted.
    const Case cases[] = {
        {"null buffer with records wanted", nullptr, 1, true},
        {"null count", buffer, 1, false},
        {"null count, no records", buffer, 0, false},
        {"n x 16 beyond 32 bits", buffer, VEXA_MAX_TRANSFER_RECORDS + 1, true},
        {"n of 0xFFFFFFFF", buffer, 0xFFFFFFFFu, true},
    };
    for (const Case &c : cases) {
        int32_t count = -1;
        EXPECT_EQ(VexaGetBufferedSamples(card, c.buffer, c.n, c.withCount ? &count : nullptr, VEXA_WAIT_FOR_ALL), 0)
            << c.name;
        // Arguments are checked before the count is cleared, so the caller's value survives.
        EXPECT_EQ(count, -1) << c.name;
    }
    EXPECT_EQ(Trace(host), Lines{});
    EXPECT_TRUE(CountingMemory::sizes.empty());
}

TEST_F(Transfer, TheLargestTransferIsSizedWithoutOverflowAndFailsCleanlyWithoutMemory) {
    CountingMemory::failNext = true;
    RawSample buffer[1];
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card, buffer, VEXA_MAX_TRANSFER_RECORDS, &count, 0), 0);
    EXPECT_EQ(count, 0);
    // 0x0FFFFFFF records x 16 = 0xFFFFFFF0 bytes, the largest size that still fits in 32 bits.
    EXPECT_EQ(CountingMemory::sizes, (std::vector<std::size_t>{0xFFFFFFF0u}));
    // The lock is taken before the allocation, so this failure has to give it back; no request was
    // sent.
    EXPECT_EQ(Trace(host), (Lines{"take", "release"}));
}

}  // namespace
