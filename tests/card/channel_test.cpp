// The card's side of the driver's contract, through the build's own backend below the
// library's operations: the register file, input and output size checks with the driver's
// error codes, byte counts, the sample buffer with its limits and overflow flags, the switches
// in the status block, the diagnostic reads and injected failures.
#include <cstring>
#include <vector>

#include "board/requests.h"
#include "card/card_fixture.h"
#include "host/host.h"
#include "support/device_requests.h"

namespace {

using namespace vexa;
using vexa::test::CardTest;
using vexa::test::Device;
using vexa::test::LoggedRequest;

// Win32 error values, compared with what the host platform's getLastError() gives after a failed
// request.
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// Holds a device handle of its own, opened through the host platform, so that the requests go out
// without a VexaOpen and nothing else appears in the log.
class Channel : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // checked again here. The handle then stays invalid and TearDown closes nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        device = host::Platform().openDevice("\\\\.\\QV7200");
        ASSERT_NE(device, host::kInvalidHandle);
    }
    // The handle has to go before the base TearDown, which compares the open count with the one
    // taken before this handle was opened; in the other order it would be reported as left open.
    void TearDown() override {
        if (device != host::kInvalidHandle) host::Platform().closeHandle(device);
        CardTest::TearDown();
    }
    // One request; returns the error code (0 on success) and the byte count in *returned.
    std::uint32_t Send(std::uint32_t code, void *in, std::uint32_t inSize, void *out, std::uint32_t outSize,
                       std::uint32_t *returned) {
        *returned = 0;
        if (host::Platform().deviceIoControl(device, code, in, inSize, out, outSize, returned) != 0) return 0;
        return host::Platform().getLastError();
    }
    // The words of the status block.
    std::vector<std::uint32_t> Status() {
        // One buffer serves as input and output, 28 bytes each way. The tests read the words as 0:
        // bytes waiting, 1: switch bits, 2: threshold, 3: range divider, 4: overflow, 5: L1
        // overflow, 6: firmware word.
        std::uint32_t block[7] = {};
        EXPECT_EQ(Request(device, IOCTL_GET_STATUS, block, 28, block, 28), 1);
        return std::vector<std::uint32_t>(block, block + 7);
    }
    std::uint32_t BytesWaiting() { return test::BytesWaiting(device); }
    std::vector<RawSample> Read(std::uint32_t records, std::uint32_t extraBytes = 0) {
        return test::ReadRecords(device, records, extraBytes);
    }
    // Gives each n a recognisable record: Sample(1) has encoder1 1, encoder2 0xFFFFFFFE and
    // timeWord 7. Only the low byte of n fits in status, so encoder1 is the field to identify a
    // record by.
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

TEST_F(Channel, RegistersKeepTheLastValueWrittenAlsoThroughAReset) {
    // Starts at 1 so that the 0 checked below must have come from the card.
    std::uint16_t value = 1;
    EXPECT_EQ(ReadWordRequest(device, 0x1234, &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(WriteWordRequest(device, 0x1234, 0xBEEF), 1);
    EXPECT_EQ(WriteWordRequest(device, 0xFFFF, 0x0102), 1);
    // This is the board reset of the library, which keeps the registers; Device().reset() in the
    // fixture is the one that sets them to 0.
    EXPECT_EQ(ResetRequest(device), 1);
    EXPECT_EQ(ReadWordRequest(device, 0x1234, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(Register(0xFFFF), 0x0102);
}

TEST_F(Channel, RequestsWithBuffersTooSmallFailWithTheDriversErrorAndChangeNothing) {
    struct Case {
        std::uint32_t code;
        std::uint32_t inSize, outSize;
    };
    // Each row is short on one side only, so the refusal can be put down to that side:
    // IOCTL_GET_STATUS needs 28 bytes both ways and is tried with 27 in, then with 27 out.
    const Case cases[] = {
        {IOCTL_CLEAR_ENCODER, 3, 0},      {IOCTL_READ_WORD, 1, 2},        {IOCTL_READ_WORD, 2, 1},
        {IOCTL_WRITE_WORD, 3, 0},         {IOCTL_SET_THRESHOLD, 1, 0},    {IOCTL_SET_POLL_MODE, 0, 0},
        {IOCTL_GET_STATUS, 27, 28},       {IOCTL_GET_STATUS, 28, 27},     {IOCTL_DATA_AVAILABLE, 3, 4},
        {IOCTL_DATA_AVAILABLE, 4, 3},     {IOCTL_LASER_ON, 2, 0},         {IOCTL_LASER_OFF, 0, 0},
        {IOCTL_SET_RANGE_DIV, 1, 0},      {IOCTL_GET_FPGA_VERSION, 0, 1}, {IOCTL_BENCH_PCI_READ, 28, 20},
        {IOCTL_GET_DPC_READ_TIME, 4, 28},
    };
    // Serves as input and output for every row. Its first byte, 0x34, is what the log check at the
    // end expects as the input of the one-byte IOCTL_READ_WORD.
    std::uint8_t buf[32] = {0x34, 0x12, 0xEF, 0xBE};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " in " << c.inSize << " out " << c.outSize);
        std::uint32_t returned = 99;
        EXPECT_EQ(Send(c.code, buf, c.inSize, buf, c.outSize, &returned), kErrorInsufficientBuffer);
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_EQ(Status()[1], 0u);  // no switch moved, no threshold taken
    EXPECT_EQ(Status()[2], 0u);
    std::uint32_t returned = 99;
    // A code the card does not know gets a different error from a known code with a short buffer.
    EXPECT_EQ(Send(0x9C402888u, nullptr, 0, nullptr, 0, &returned), kErrorInvalidFunction);
    EXPECT_EQ(returned, 0u);
    // Every one reached the card and was logged, the failed ones too.
    const std::vector<LoggedRequest> sent = NewRequests();
    // Sixteen rows, the two Status() calls and the unknown code make 19 entries.
    ASSERT_EQ(sent.size(), std::size(cases) + 3);
    // The log keeps the sizes as they were passed, here 1 byte in and 2 out, and only the input
    // bytes that were really there.
    EXPECT_EQ(sent[1], (LoggedRequest{IOCTL_READ_WORD, 1, {0x34}, 2}));
}

TEST_F(Channel, AnsweredRequestsReportTheBytesWritten) {
    std::uint8_t buffer[28] = {};
    std::uint32_t returned = 0;
    EXPECT_EQ(Send(IOCTL_GET_FPGA_VERSION, nullptr, 0, buffer, 2, &returned), 0u);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(Send(IOCTL_GET_STATUS, buffer, 28, buffer, 28, &returned), 0u);
    EXPECT_EQ(returned, 28u);
    EXPECT_EQ(Send(IOCTL_RESET_BOARD, nullptr, 0, nullptr, 0, &returned), 0u);
    EXPECT_EQ(returned, 0u);
    // Unlike the requests of fixed size, a transfer has no smallest buffer: a size of 0 succeeds
    // with 0 bytes.
    EXPECT_EQ(Send(IOCTL_READ_SAMPLES, nullptr, 0, nullptr, 0, &returned), 0u);  // no room, no records
    EXPECT_EQ(returned, 0u);
}

TEST_F(Channel, ATransferFillsOnlyWholeRecordsOfTheBuffer) {
    RawSample queued[2];
    std::memset(queued, 0x3C, sizeof queued);
    ASSERT_TRUE(Device().queueSamples(queued, 2));
    // The fill differs from the 0x3C of the queued records, so a byte written past the second
    // record shows.
    std::vector<std::uint8_t> buffer(3 * 16 + 8, 0xA5);  // room for three records and a half
    std::uint32_t returned = 0;
    EXPECT_EQ(Send(IOCTL_READ_SAMPLES, nullptr, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &returned),
              0u);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(std::memcmp(buffer.data(), queued, 32), 0);
    for (std::size_t i = 32; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
    const std::vector<LoggedRequest> sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u);
    // The log holds the 56 bytes offered (3 * 16 + 8), not the 32 delivered.
    EXPECT_EQ(sent[0].outputSize, 56u);
}

TEST_F(Channel, TransfersDeliverWholeRecordsInOrderWithinTheReadLimit) {
    std::vector<RawSample> queued;
    for (std::uint32_t i = 0; i < 6; ++i) queued.push_back(Sample(i + 1));
    ASSERT_TRUE(Device().queueSamples(queued.data(), 6));
    EXPECT_EQ(BytesWaiting(), 96u);
    // The 15 extra bytes are the largest remainder that still holds no further record. Two of the
    // six records leave the buffer here, so the next read must start at queued[2].
    std::vector<RawSample> got = Read(2, 15);  // room for 2 records and a part of a third
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::memcmp(got.data(), queued.data(), 32), 0);
    ASSERT_TRUE(Device().setReadLimit(1));
    got = Read(4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::memcmp(&got[0], &queued[2], 16), 0);
    // A limit of 0 means no limit, so the remaining three records (6 - 2 - 1) come in a single
    // transfer.
    ASSERT_TRUE(Device().setReadLimit(0));
    got = Read(10);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::memcmp(got.data(), &queued[3], 48), 0);
    EXPECT_TRUE(Read(10).empty());
    EXPECT_EQ(BytesWaiting(), 0u);
}

TEST_F(Channel, QueueingPastTheCapacityDropsTheExcessAndSetsTheOverflowFlags) {
    const std::uint32_t capacity = Device().capacity();
    // Filled to one below the capacity, where no flag may be set yet; the next three records then
    // cross the edge, one fitting and two being dropped.
    std::vector<RawSample> many(capacity - 1);
    for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = Sample(i);
    ASSERT_TRUE(Device().queueSamples(many.data(), static_cast<std::uint32_t>(many.size())));
    EXPECT_EQ(Status()[4], 0u);
    const RawSample tail[3] = {Sample(0xA1), Sample(0xA2), Sample(0xA3)};
    ASSERT_TRUE(Device().queueSamples(tail, 3));
    std::vector<std::uint32_t> status = Status();
    EXPECT_EQ(status[0], capacity * 16u);
    EXPECT_EQ(status[4], 1u);  // overflow
    EXPECT_EQ(status[5], 1u);  // L1 overflow
    EXPECT_EQ(Read(capacity - 1).size(), capacity - 1);
    // Asks for more than can be left, so a dropped record that had been kept after all would show
    // in the count.
    std::vector<RawSample> last = Read(4);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].encoder1, 0xA1u);  // the first that fitted; the others were dropped

    // Each flag has its own clear; emptying the buffer clears neither.
    EXPECT_EQ(Request(device, IOCTL_CLEAR_SAMPLE_BUFFER), 1);
    // The buffer is empty by now, yet the flag must stand until IOCTL_CLEAR_OVERFLOW.
    EXPECT_EQ(Status()[4], 1u);
    EXPECT_EQ(Request(device, IOCTL_CLEAR_L1_OVERFLOW), 1);
    EXPECT_EQ(Status()[5], 0u);
    EXPECT_EQ(Status()[4], 1u);
    EXPECT_EQ(Request(device, IOCTL_CLEAR_OVERFLOW), 1);
    EXPECT_EQ(Status()[4], 0u);
    // The status block passes the flag word on unchanged. The low byte of 0x100 is zero, so a
    // value cut to a byte would read as no overflow.
    ASSERT_TRUE(Device().setOverflow(0x100));
    EXPECT_EQ(Status()[4], 0x100u);
}

TEST_F(Channel, ClearingTheBufferDiscardsWhatWaits) {
    const RawSample two[2] = {Sample(1), Sample(2)};
    ASSERT_TRUE(Device().queueSamples(two, 2));
    EXPECT_EQ(Request(device, IOCTL_CLEAR_SAMPLE_BUFFER), 1);
    EXPECT_EQ(BytesWaiting(), 0u);
    EXPECT_TRUE(Read(2).empty());
}

TEST_F(Channel, SwitchesShowInTheStatusBlockAndResetTurnsThemOff) {
    std::uint8_t zeros[4] = {};
    EXPECT_EQ(Request(device, IOCTL_LASER_ON, zeros, 4), 1);
    EXPECT_EQ(SampleEnBitRequest(device), 1);
    EXPECT_EQ(EnableInterruptsRequest(device), 1);
    EXPECT_EQ(SetPollModeRequest(device, 1), 1);
    EXPECT_EQ(SetThresholdRequest(device), 1);
    // Only the low 16 bits reach the card: 0x10020 shows as 0x20 in word 3 below.
    EXPECT_EQ(SetRangeDivRequest(device, 0x10020), 1);
    std::vector<std::uint32_t> s = Status();
    // Four switches are on, one bit each. Turning the laser and sampling off below leaves 0xC, so
    // these two own the low bits, and interrupts and poll mode the bits 2 and 3.
    EXPECT_EQ(s[1], 0xFu);
    EXPECT_EQ(s[2], 32u);
    EXPECT_EQ(s[3], 0x20u);
    EXPECT_EQ(s[6], 1u);  // firmware word
    EXPECT_EQ(Request(device, IOCTL_LASER_OFF, zeros, 4), 1);
    EXPECT_EQ(SamplingDisableRequest(device), 1);
    EXPECT_EQ(Status()[1], 0xCu);
    EXPECT_EQ(ResetRequest(device), 1);
    EXPECT_EQ(Status()[1], 0u);
    // Interrupts are already off after the reset; turning them off again still succeeds.
    EXPECT_EQ(DisableInterruptsRequest(device), 1);
}

TEST_F(Channel, DiagnosticReadsAnswerTwentyEightBytes) {
    const std::uint32_t words[7] = {1, 2, 3, 4, 5, 6, 7};
    std::uint32_t block[7] = {};
    // The card answers this request with the seven words it was sent.
    EXPECT_EQ(BenchReadRequest(device, words, block), 1);
    EXPECT_EQ(std::vector<std::uint32_t>(block, block + 7), std::vector<std::uint32_t>(words, words + 7));
    // A transfer comes first because the seventh word of the answer below is expected to be 1; the
    // buffer is empty, so it delivers no record.
    Read(1);
    EXPECT_EQ(DpcReadTimeRequest(device, block), 1);
    EXPECT_EQ(std::vector<std::uint32_t>(block, block + 7),
              (std::vector<std::uint32_t>{0x30, 0x20, 0x10, 0x50, 0x40, 0x70, 1}));
}

TEST_F(Channel, InjectedFailuresComeAfterTheGivenSuccessesAndAreLogged) {
    // Two successes, then one failure, then normal again: the writes of 0 and 1 succeed, 2 fails
    // and 3 succeeds.
    ASSERT_TRUE(Device().failRequest(IOCTL_WRITE_WORD, 2, 1));
    const int expected[] = {1, 1, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(WriteWordRequest(device, 0x40, static_cast<std::uint16_t>(i)), expected[i]);
    const std::vector<LoggedRequest> sent = NewRequests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], (LoggedRequest{IOCTL_WRITE_WORD, 4, {0x40, 0, 3, 0}, 0}));
    // The failed write of 2 is in the log, but the register holds 3, from the write after the
    // failure.
    EXPECT_EQ(Register(0x40), 3);
    // A failure reports the driver's error and writes no output.
    ASSERT_TRUE(Device().failRequest(IOCTL_GET_FPGA_VERSION, 0, 1));
    // A marker value, so that an output written by the failing request would show.
    std::uint16_t word = 0x5555;
    EXPECT_EQ(FirmwareWordRequest(device, &word), 0);
    EXPECT_EQ(word, 0x5555);
    EXPECT_EQ(host::Platform().getLastError(), kErrorGenFailure);
}

}  // namespace
