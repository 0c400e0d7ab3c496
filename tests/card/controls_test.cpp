// Every control of the card through the public API: the request each sends as the card
// receives it (code, input bytes, input and output sizes), the outputs the library takes from
// the card's answers, and the 0 each gives when the card fails its request.
#include <functional>
#include <vector>

#include "card/card_fixture.h"

namespace {

using vexa::test::OpenCardTest;
using vexa::test::Device;
using vexa::test::FormatLog;
using vexa::test::LoggedRequest;

// One row of the table behind two tests: one runs the call on a working card and compares
// everything sent, the other fails the first entry of sent. So sent may not be empty, and call
// must give 1 on success.
struct Control {
    const char *name;
    std::function<int32_t(uint32_t card)> call;
    std::vector<LoggedRequest> sent;  // what the card receives, in order
};

LoggedRequest Sent(uint32_t code, std::vector<uint8_t> input, uint32_t outputSize = 0) {
    // Taken before input is moved from in the next line; read afterwards, the size would no longer
    // be reliable.
    const uint32_t size = static_cast<uint32_t>(input.size());
    return {code, size, std::move(input), outputSize};
}
// For the requests with a block of 28 bytes both ways. The input is filled up with zeros, so a row
// lists only the bytes up to the last that is not zero.
LoggedRequest Sent28(uint32_t code, std::vector<uint8_t> input) {
    input.resize(28, 0);
    return Sent(code, std::move(input), 28);
}

std::vector<Control> AllControls() {
    // Output targets for the calls below. Being static, they can be used by lambdas that capture
    // nothing and are still there when the rows run after this function has returned. Rows share
    // them, so their contents say nothing about a single row.
    static uint32_t records;
    static int32_t flag;
    static uint16_t word;
    static uint32_t block[7];
    // Words travel low byte first. SetSampleDiv splits its value over two registers: 8000000 is
    // 0x7A1200, so register 5 gets 0x1200 (bytes 00 12) and register 7 gets 0x007A (bytes 7A 00).
    // SetMotorPower puts motor 2 in the high byte of register 3, SetPollMode turns 5 into 1, and
    // SetRangeDiv cuts 0x10500 to 0x0500. EnableInterrupts sends the threshold of 32 first, while
    // SamplingEnable sends none.
    return {
        {"ResetBoard", [](uint32_t c) { return VexaResetBoard(c); }, {Sent(IOCTL_RESET_BOARD, {})}},
        {"LaserOn", [](uint32_t c) { return VexaLaserOn(c); }, {Sent(IOCTL_LASER_ON, {0, 0, 0, 0})}},
        {"LaserOff", [](uint32_t c) { return VexaLaserOff(c); }, {Sent(IOCTL_LASER_OFF, {0, 0, 0, 0})}},
        {"SamplingEnable",
         [](uint32_t c) { return VexaSamplingEnable(c); },
         {Sent(IOCTL_ENABLE_INTERRUPTS, {}), Sent(IOCTL_SET_SAMPLE_EN_BIT, {})}},
        {"SamplingDisable", [](uint32_t c) { return VexaSamplingDisable(c); }, {Sent(IOCTL_SAMPLING_DISABLE, {})}},
        {"SetSampleEnBit", [](uint32_t c) { return VexaSetSampleEnBit(c); }, {Sent(IOCTL_SET_SAMPLE_EN_BIT, {})}},
        {"EnableInterrupts",
         [](uint32_t c) { return VexaEnableInterrupts(c); },
         {Sent(IOCTL_SET_THRESHOLD, {32, 0}), Sent(IOCTL_ENABLE_INTERRUPTS, {})}},
        {"DisableInterrupts",
         [](uint32_t c) { return VexaDisableInterrupts(c); },
         {Sent(IOCTL_DISABLE_INTERRUPTS, {})}},
        {"SetPollMode", [](uint32_t c) { return VexaSetPollMode(c, 5); }, {Sent(IOCTL_SET_POLL_MODE, {1, 0})}},
        {"ClearOverflow", [](uint32_t c) { return VexaClearOverflow(c); }, {Sent(IOCTL_CLEAR_OVERFLOW, {})}},
        {"ClearL1OverflowFlag",
         [](uint32_t c) { return VexaClearL1OverflowFlag(c); },
         {Sent(IOCTL_CLEAR_L1_OVERFLOW, {})}},
        {"ClearSampleBuffer",
         [](uint32_t c) { return VexaClearSampleBuffer(c); },
         {Sent(IOCTL_CLEAR_SAMPLE_BUFFER, {}), Sent(IOCTL_CLEAR_L1_OVERFLOW, {})}},
        {"DataAvailable",
         [](uint32_t c) { return VexaDataAvailable(c, &records); },
         {Sent(IOCTL_DATA_AVAILABLE, {0, 0, 0, 0}, 4)}},
        {"GetOverflowStatus",
         [](uint32_t c) { return VexaGetOverflowStatus(c, &flag); },
         {Sent28(IOCTL_GET_STATUS, {})}},
        {"SetMotorPower",
         [](uint32_t c) { return VexaSetMotorPower(c, 2, 0x80); },
         {Sent(IOCTL_WRITE_WORD, {3, 0, 0x00, 0x80})}},
        {"ClearEncoder",
         [](uint32_t c) { return VexaClearEncoder(c, 3, 0); },
         {Sent(IOCTL_CLEAR_ENCODER, {7, 0, 0, 0})}},
        {"SetSampleDiv",
         [](uint32_t c) { return VexaSetSampleDiv(c, 8000000); },
         {Sent(IOCTL_WRITE_WORD, {5, 0, 0x00, 0x12}), Sent(IOCTL_WRITE_WORD, {7, 0, 0x7A, 0x00})}},
        {"SetRangeDiv",
         [](uint32_t c) { return VexaSetRangeDiv(c, 0x10500); },
         {Sent(IOCTL_SET_RANGE_DIV, {0x00, 0x05})}},
        {"ReadWord",
         [](uint32_t c) { return VexaReadWord(c, 0x1234, &word); },
         {Sent(IOCTL_READ_WORD, {0x34, 0x12}, 2)}},
        {"WriteWord",
         [](uint32_t c) { return VexaWriteWord(c, 0xFFFF, 0xBEEF); },
         {Sent(IOCTL_WRITE_WORD, {0xFF, 0xFF, 0xEF, 0xBE})}},
        {"GetFPGAVersion",
         [](uint32_t c) { return VexaGetFPGAVersion(c, &word); },
         {Sent(IOCTL_GET_FPGA_VERSION, {}, 2)}},
        {"BenchPciRead",
         [](uint32_t c) { return VexaBenchPciRead(c, 1, 2, 3, 4, 5, 6, 0x01020304, block); },
         {Sent28(IOCTL_BENCH_PCI_READ,
                 {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 4, 3, 2, 1})}},
        {"GetDpcReadTime",
         [](uint32_t c) { return VexaGetDpcReadTime(c, block); },
         {Sent28(IOCTL_GET_DPC_READ_TIME,
                 {0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x50, 0, 0, 0, 0x40, 0, 0, 0, 0x70})}},
    };
}

class Controls : public OpenCardTest {};

TEST_F(Controls, EachSendsItsRequestsAsTheCardReceivesThem) {
    for (const Control &c : AllControls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(card), 1);
        // NewRequests() also moves the log's view on, so the next row sees only its own requests.
        // Compared as text, both logs are readable in a failure.
        EXPECT_EQ(FormatLog(NewRequests()), FormatLog(c.sent));
    }
}

TEST_F(Controls, EachGivesZeroWhenTheCardFailsItsFirstRequest) {
    for (const Control &c : AllControls()) {
        SCOPED_TRACE(c.name);
        // Exactly one failure, which this row's first request uses up. Several rows share a code,
        // such as IOCTL_WRITE_WORD, and a failure left over would hit a later one.
        ASSERT_TRUE(Device().failRequest(c.sent.front().code, 0, 1));
        EXPECT_EQ(c.call(card), 0);
        // A control of two requests stops at the failed first one.
        const std::vector<LoggedRequest> sent = NewRequests();
        // For SamplingEnable, for example, a failed IOCTL_ENABLE_INTERRUPTS means that
        // IOCTL_SET_SAMPLE_EN_BIT is not sent.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.sent.front().code);
    }
}

TEST_F(Controls, OutputsComeFromTheCardsAnswers) {
    uint16_t word = 0;
    EXPECT_EQ(VexaWriteWord(card, 0x1234, 0xBEEF), 1);
    EXPECT_EQ(VexaReadWord(card, 0x1234, &word), 1);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(VexaResetBoard(card), 1);  // registers survive a reset
    EXPECT_EQ(VexaReadWord(card, 0x1234, &word), 1);
    EXPECT_EQ(word, 0xBEEF);
    // Read through the device's own interface, so this does not depend on VexaReadWord.
    EXPECT_EQ(Register(0x1234), 0xBEEF);
    EXPECT_EQ(VexaSetMotorPower(card, 2, 16), 1);
    EXPECT_EQ(VexaSetMotorPower(card, 1, 200), 1);
    // Both motors share register 3: 16 (0x10) for motor 2 in the high byte, 200 (0xC8) for motor 1
    // in the low one. The second call must keep the byte of the first.
    EXPECT_EQ(Register(3), 0x10C8);

    const RawSample three[3] = {};
    ASSERT_TRUE(Device().queueSamples(three, 3));
    uint32_t records = 0;
    EXPECT_EQ(VexaDataAvailable(card, &records), 1);
    // Counted in records, not in their 48 bytes.
    EXPECT_EQ(records, 3u);

    // Neither 0 nor 1, so the 0 below must have been written by the call.
    int32_t flag = 7;
    EXPECT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    EXPECT_EQ(flag, 0);
    ASSERT_TRUE(Device().setOverflow(0x100));
    EXPECT_EQ(VexaGetOverflowStatus(card, &flag), 1);
    // The library reduces the card's flag word to 0 or 1: 0x100 gives 1.
    EXPECT_EQ(flag, 1);

    uint32_t block[7] = {};
    EXPECT_EQ(VexaBenchPciRead(card, 1, 2, 3, 4, 5, 6, 7, block), 1);
    EXPECT_EQ(std::vector<uint32_t>(block, block + 7), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(VexaGetDpcReadTime(card, block), 1);
    // Only the first six words are compared; the seventh is checked in the channel tests, after a
    // known transfer.
    EXPECT_EQ(std::vector<uint32_t>(block, block + 6), (std::vector<uint32_t>{0x30, 0x20, 0x10, 0x50, 0x40, 0x70}));

    // A failed request leaves every output as it was.
    ASSERT_TRUE(Device().failRequest(IOCTL_READ_WORD, 0, 1));
    word = 0x5555;
    EXPECT_EQ(VexaReadWord(card, 0x1234, &word), 0);
    EXPECT_EQ(word, 0x5555);
    // The overflow flag on the card is still 0x100 here, so a call that wrote its output despite
    // the failure would not leave the 7.
    ASSERT_TRUE(Device().failRequest(IOCTL_GET_STATUS, 0, 1));
    flag = 7;
    EXPECT_EQ(VexaGetOverflowStatus(card, &flag), 0);
    EXPECT_EQ(flag, 7);
}

TEST_F(Controls, FirmwareWordGivesTheCardModel) {
    struct Case {
        uint16_t word;
        int32_t model;
    };
    for (Case k : {Case{0, 0}, Case{1, 1}}) {
        // The firmware word is judged at the open, so the card is closed, given the new word and
        // opened again. The index may change, so card is set anew for TearDown and the calls
        // below.
        VexaClose(card);
        ASSERT_TRUE(Device().setFirmwareWord(k.word));
        card = OpenCard();
        // Both start values differ from every expected result, so an output left unwritten fails
        // the test.
        int32_t model = -1;
        uint16_t word = 0xFFFF;
        EXPECT_EQ(VexaGetCardModel(card, &model), 1);
        EXPECT_EQ(model, k.model);
        EXPECT_EQ(VexaGetFPGAVersion(card, &word), 1);
        EXPECT_EQ(word, k.word);
    }
    // Any other firmware word is refused at the open, and the device handle given back.
    VexaClose(card);
    ASSERT_TRUE(Device().setFirmwareWord(2));
    // That the handle was given back is checked by the open count in TearDown.
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
}

}  // namespace
