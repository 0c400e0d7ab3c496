// The three polling readers on the scripted line, in virtual time: chunks and their results,
// the empty-poll limits and time-outs, line ends and carriage returns, reads that fail or go
// pending, and a port that cannot be polled.
#include <climits>

#include "serial_fixture.h"

using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

constexpr int32_t kTimeout = VEXA_READ_TIMEOUT;

class Read : public SerialTest {
protected:
    // Filling with dots marks the bytes no reader has touched, so a check one place past the
    // expected data, such as Stored(6) being "12345." after five bytes, also shows that nothing
    // was written beyond them.
    void SetUp() override {
        OpenPort();
        std::memset(buffer, '.', sizeof buffer);
    }
    // An overlapped read that is still pending after the call could write into the caller's buffer
    // later, so every test here ends with this check, made before the base class takes the port
    // down.
    void TearDown() override {
        EXPECT_FALSE(host.readPending()) << "a pending read outlived the call";
        SerialTest::TearDown();
    }
    // Built from a count, not as a C string, so zeros that a reader stored are kept and can be
    // compared. n may not exceed the 32 bytes of buffer.
    std::string Stored(std::size_t n) const { return std::string(buffer, n); }

    char buffer[32];
};

// --- VexaReadPort / VexaAsciiRead ---------------------------------------------------------------

TEST_F(Read, BlockCountZeroDoesNotPoll) {
    host.queueInput("abc");
    EXPECT_EQ(VexaReadPort(&record, buffer, 0, 1), 0);
    EXPECT_TRUE(Trace().empty());
}

// Ten bytes are asked for but the poll reports five, so the read asks for five and never has to
// wait for the rest.
TEST_F(Read, BlockWithoutWaitTakesWhatTheFirstPollFinds) {
    host.queueInput("12345");
    EXPECT_EQ(VexaReadPort(&record, buffer, 10, 0), 5);
    EXPECT_EQ(Stored(6), "12345.");
    EXPECT_EQ(Trace(), (Lines{"ClearCommError", "ReadFile 5"}));
}

TEST_F(Read, BlockWithoutWaitOnNothingPausesOnce) {
    EXPECT_EQ(VexaReadPort(&record, buffer, 10, 0), 0);
    EXPECT_EQ(Trace(), (Lines{"ClearCommError", "pause 10"}));
}

TEST_F(Read, BlockWithWaitStopsAtTheCount) {
    host.queueInput("0123456789ABCDE");
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 10), 10);
    EXPECT_EQ(Stored(11), "0123456789.");
    EXPECT_EQ(host.input(), "ABCDE");
}

// With waiting on, the result is the size of the final chunk, not the total: "abcd" and then six
// more bytes fill all ten places, yet 6 comes back. A caller can't take the result as the number
// of bytes stored.
TEST_F(Read, BlockWithWaitReturnsTheLastChunk) {
    struct Case {
        std::vector<std::string> arrivals;
        int32_t result;
        // Sizes asked of each read. The second is capped at the room left, 10 - 4 = 6, so of nine
        // arriving bytes "klm" stays queued.
        std::vector<uint32_t> reads;
        const char *left;
    };
    for (const Case &c : {Case{{"abcd", "efghij"}, 6, {4, 6}, ""}, Case{{"abcd", "efghijklm"}, 6, {4, 6}, "klm"},
                          Case{{"abcd", "", "", "efghij"}, 6, {4, 6}, ""}}) {
        std::memset(buffer, '.', sizeof buffer);
        // The host's list of read sizes grows across the cases, so only the entries added after
        // this point belong to the current one.
        const std::size_t before = host.readSizes().size();
        host.arriveEach(c.arrivals);
        EXPECT_EQ(VexaReadPort(&record, buffer, 10, 1), c.result);
        EXPECT_EQ(Stored(11), "abcdefghij.");
        const std::vector<uint32_t> sizes = host.readSizes();
        EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + before, sizes.end()), c.reads);
        EXPECT_EQ(host.input(), c.left);
        // Drops what the case left queued; otherwise "klm" from the second case would be read
        // first in the third.
        VexaPurgePort(&record, 15);
    }
}

// Each empty poll is followed by a 10 ms pause, the last one included, so 602 polls take 602 * 10
// = 6020 ms of virtual time before the reader gives up.
TEST_F(Read, BlockWithWaitGivesUpAtThe602ndEmptyPoll) {
    EXPECT_EQ(VexaReadPort(&record, buffer, 4, 1), kTimeout);
    EXPECT_EQ(host.calls("ClearCommError"), 602u);
    EXPECT_EQ(Pauses(10), 602u);
    EXPECT_EQ(host.nowMs(), 6020u);
}

// Both runs of 601 empty polls stop one short of the limit of 602. Together they make 1202, so a
// count that was not reset by "a" would end the call before "b" arrived. The result 1 is again the
// last chunk alone.
TEST_F(Read, DataStartsTheEmptyPollCountAfresh) {
    std::vector<std::string> arrivals(601, "");
    arrivals.push_back("a");
    arrivals.insert(arrivals.end(), 601, "");
    arrivals.push_back("b");
    host.arriveEach(arrivals);
    EXPECT_EQ(VexaReadPort(&record, buffer, 2, 1), 1);
    EXPECT_EQ(Stored(2), "ab");
    EXPECT_EQ(Pauses(10), 1202u);
}

// A failed read leaves the bytes queued and doesn't use up the single poll of a call without
// waiting. Of the two ClearCommError calls in a row, the first clears the error and the second is
// the new poll.
TEST_F(Read, FailedReadClearsTheErrorsAndPollsAgain) {
    host.queueInput("12345");
    host.scriptRead({ReadScript::Fail, 31});
    EXPECT_EQ(VexaReadPort(&record, buffer, 10, 0), 5);
    EXPECT_EQ(Trace(), (Lines{"ClearCommError", "ReadFile 5", "ClearCommError", "ClearCommError", "ReadFile 5"}));
    EXPECT_EQ(Stored(5), "12345");
}

// The order matters: cancelling only requests the end of the operation, and the waiting
// GetOverlappedResult confirms it. Until then the buffer and the overlapped structure still belong
// to the old read and must not be given to another.
TEST_F(Read, PendingReadIsCancelledAndEndedBeforeTheNextRead) {
    host.queueInput("wxyz");
    host.scriptRead({ReadScript::Pending});
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 4), 4);
    EXPECT_EQ(Trace(), (Lines{"ClearCommError", "ReadFile 4", "pause 200", "CancelIo", "GetOverlappedResult wait",
                              "ClearCommError", "ReadFile 4"}));
    EXPECT_EQ(Stored(4), "wxyz");
}

// Three bytes come from the cancelled read, so the next one asks for 4 - 3 = 1, and that last
// chunk gives the result.
TEST_F(Read, BytesOfAnEndedPendingReadCount) {
    host.queueInput("wxyz");
    host.scriptRead({ReadScript::Pending, 0, 3});  // three bytes arrive before the cancel lands
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 4), 1);
    EXPECT_EQ(Stored(5), "wxyz.") << "nothing was lost or read twice";
    EXPECT_EQ(host.readSizes(), (std::vector<uint32_t>{4, 1}));
}

// The first poll already fails, and each of the four calls stops there without a pause. Even the
// call without waiting answers with the time-out code, which sets a dead port apart from an empty
// one, where it gives 0.
TEST_F(Read, PortThatCannotBePolledEndsEveryReader) {
    host.pollsBeforeFailure = 0;
    EXPECT_EQ(VexaReadPort(&record, buffer, 4, 1), kTimeout);
    EXPECT_EQ(VexaReadPort(&record, buffer, 4, 0), kTimeout);
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 1, INT_MAX), kTimeout);
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 4, INT_MAX), kTimeout);
    EXPECT_EQ(host.calls("ClearCommError"), 4u);
    EXPECT_TRUE(host.pauses().empty());
}

TEST_F(Read, ClosedRecordEndsTheWaitingReaders) {
    VexaClosePort(&record);
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 4), kTimeout);
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 0, INT_MAX), kTimeout);
}

// Refusal gives 0, not the time-out code, and comes before the port is touched.
TEST_F(Read, NullArgumentsAreRefused) {
    EXPECT_EQ(VexaReadPort(nullptr, buffer, 4, 1), 0);
    EXPECT_EQ(VexaReadPort(&record, nullptr, 4, 1), 0);
    EXPECT_EQ(VexaAsciiReadLine(&record, nullptr, 4, 1, 100), 0);
    EXPECT_EQ(VexaBinaryReadBytes(nullptr, buffer, 4, 100), 0);
    EXPECT_TRUE(Trace().empty());
}

// --- VexaAsciiReadLine ---------------------------------------------------------------------------

TEST_F(Read, LineEndsAndCarriageReturns) {
    struct Case {
        const char *input;
        int32_t stripCr;
        int32_t result;
        std::string stored;
    };
    // Stripping writes a zero over the carriage return where it stands and leaves it out of the
    // count; it doesn't close the gap. "A\rB\n" therefore gives 2 while B stays at index 2. The
    // explicit lengths keep the embedded zeros, which would otherwise cut the expected strings
    // short.
    const Case cases[] = {
        {"AB\r\n", 1, 2, std::string("AB\0\0.", 5)},
        {"AB\r\n", 0, 3, std::string("AB\r\0.", 5)},
        {"\n", 1, 0, std::string("\0.", 2)},
        {"A\rB\n", 1, 2, std::string("A\0B\0.", 5)},
        {"AB\nCD\n", 1, 2, std::string("AB\0.", 4)},
    };
    for (const Case &c : cases) {
        std::memset(buffer, '.', sizeof buffer);
        host.queueInput(c.input);
        EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 16, c.stripCr, 100), c.result) << c.input;
        EXPECT_EQ(Stored(c.stored.size()), c.stored) << c.input;
        VexaPurgePort(&record, 15);
    }
}

// Asking for single bytes keeps the reader from taking anything that follows the line feed.
TEST_F(Read, LineReadsOneByteAtATime) {
    host.queueInput("AB\n");
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 16, 0, 100), 2);
    EXPECT_EQ(host.readSizes(), (std::vector<uint32_t>{1, 1, 1}));
}

// A result equal to the buffer length means no terminator was stored, so the buffer can't be used
// as a C string. The rest of the line stays queued for the next call.
TEST_F(Read, LongLineFillsTheBufferWithoutTerminator) {
    host.queueInput("ABCDEF\n");
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 1, 100), 4);
    EXPECT_EQ(Stored(5), "ABCD.");
    EXPECT_EQ(host.input(), "EF\n");
}

// The polls find 2, 1 and 1 bytes, and the last count is returned although four bytes are stored.
// A full buffer thus can't be recognised by the result alone.
TEST_F(Read, FullBufferOfTricklingBytesGivesTheLastPollsCount) {
    host.arriveEach({"AB", "C", "D"});
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 0, 100), 1);
    EXPECT_EQ(Stored(5), "ABCD.");
}

TEST_F(Read, LineLengthZeroDoesNotPoll) {
    host.queueInput("A\n");
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 0, 0, 100), 0);
    EXPECT_TRUE(Trace().empty());
}

// If the byte delivered by the pending read were dropped, no other line feed would come and the
// call would time out.
TEST_F(Read, LineFromAPendingReadIsTakenWhole) {
    host.queueInput("\n");
    host.scriptRead({ReadScript::Pending, 0, 1, true});
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 0, 100), 0);
    EXPECT_EQ(buffer[0], '\0') << "the line feed the pending read delivered ends the line";
}

// With a time-out of 0 the first empty poll would end the call, so success shows that a failed
// read isn't counted as one.
TEST_F(Read, FailedByteReadIsPolledAgain) {
    host.queueInput("A\n");
    host.scriptRead({ReadScript::Fail, 31});
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 0, 0), 1);
    EXPECT_EQ(Stored(2), std::string("A\0", 2));
}

// --- Time-outs of the byte-wise readers -----------------------------------------------------------

TEST_F(Read, TimeOutEndsAtTheEmptyPollThatPassesIt) {
    // The wait ends once the paused time is greater than the time-out, not equal to it: 10 ms
    // takes two polls because 10 is not above 10, while 9 ms takes one. Zero and negative values,
    // down to INT_MIN, still allow one poll.
    struct Case {
        int32_t timeoutMs;
        unsigned polls;
    };
    for (const Case &c : {Case{100, 11}, Case{105, 11}, Case{0, 1}, Case{-5, 1}, Case{INT_MIN, 1}, Case{9, 1},
                          Case{10, 2}}) {
        host.clearEvents();
        EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 4, 1, c.timeoutMs), kTimeout) << c.timeoutMs;
        EXPECT_EQ(Pauses(10), c.polls) << "line, " << c.timeoutMs;
        host.clearEvents();
        EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 4, c.timeoutMs), kTimeout) << c.timeoutMs;
        EXPECT_EQ(Pauses(10), c.polls) << "bytes, " << c.timeoutMs;
    }
}

// Two empty polls make 20 ms, which doesn't pass the limit of 20. A third without a restart would
// make 30 and end the call, so the byte in between must reset the clock.
TEST_F(Read, DataRestartsTheTimeOut) {
    host.arriveEach({"", "", "A", "", "", "\n"});
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, 8, 0, 20), 1);
    host.arriveEach({"", "", "x", "", "", "y"});
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 2, 20), 2);
    EXPECT_EQ(Stored(2), "xy");
}

// --- VexaBinaryReadBytes --------------------------------------------------------------------------

TEST_F(Read, BytesReturnsTheCountOnceAllHaveCome) {
    host.queueInput("xyz");
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 3, 100), 3);
    EXPECT_EQ(Stored(4), "xyz.");
    // The result is the total over all chunks, 2 here, where the block and line readers would give
    // the last chunk's 1.
    host.arriveEach({"\n", "", "\r"});
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 2, 100), 2) << "line ends are plain bytes here";
    EXPECT_EQ(Stored(2), "\n\r");
}

TEST_F(Read, BytesCountZeroDoesNotPoll) {
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 0, 100), 0);
    EXPECT_TRUE(Trace().empty());
}

// The 200 ms pause for the pending read doesn't count against the time-out of 0, and the failed
// read adds no such pause.
TEST_F(Read, BytesSurviveFailedAndPendingReads) {
    host.queueInput("pq");
    host.scriptRead({ReadScript::Fail, 31});
    host.scriptRead({ReadScript::Pending});
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 2, 0), 2);
    EXPECT_EQ(Stored(2), "pq");
    EXPECT_EQ(Pauses(200), 1u);
}

}  // namespace
