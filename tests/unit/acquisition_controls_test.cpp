// Acquisition controls on the scripted host: what each operation sends, its own argument checks
// and where they sit against the card checks and the lock, out values, and the failure paths.
#include <atomic>
#include <functional>
#include <thread>

#include "acquisition_fixture.h"
#include "support/card_operations.h"

using namespace vexa;
using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

// Drives the control calls against a scripted host, then compares return values, out values, slot
// fields and the recorded event trace with what is expected. SendCases is the shared table: one
// test runs its rows as they stand, another fails their requests one at a time, so a new row is
// covered by both. Recorded events pile up until clearEvents, so tests clear them after set-up
// calls whose lines would spoil the comparison. Before a test the fixture opens slot 0; afterwards
// it checks that no lock hold or transfer buffer is left over.
class Controls : public AcquisitionTest {};

TEST_F(Controls, EveryOperationFailsItsCardChecksBeforeAnyLockOrRequest) {
    VexaCalibrateEncoder(card, 1, 5, 100);  // slot 0 holds settings that must survive
    // The call returns the slot index; it is 1 because the fixture already holds slot 0.
    ASSERT_EQ(VexaOpen(4, nullptr), 1);
    ASSERT_EQ(VexaClose(1), 1);  // slot 1: opened once, closed again
    host.clearEvents();
    for (const CardOp &op : CardOperations()) {
        // Index 1 has been open and is closed again, while 2 was not opened in this test. The two
        // large values must be refused as well.
        for (uint32_t bad : {5u, 0xFFFFFFFFu, 1u, 2u}) {
            Outs outs;
            EXPECT_EQ(op.call(bad, outs), 0) << op.name << " on card " << bad;
            EXPECT_TRUE(outs.Untouched()) << op.name << " on card " << bad;
        }
    }
    EXPECT_EQ(Trace(host), Lines{});
    // sizes also records allocations that failed, so zero shows that no operation even asked for a
    // transfer buffer before refusing the card.
    EXPECT_EQ(CountingMemory::sizes.size(), 0u);
    EXPECT_EQ(Load(slot().zeroOffset1), 5u);
}

// Operations that only send, with the trace of their success: each takes the lock once and
// sends exactly this.
struct SendCase {
    const char *name;
    std::function<int32_t(uint32_t)> call;
    // Needs one entry for each recorded event, in the format of Trace, because the failure test
    // below uses the same index for both lists.
    Lines trace;
};

// Several rows pin down how arguments become request words. SetSampleDiv splits its value: 8000000
// is 0x7A1200, so 1200 goes to register 5 and then 007a to register 7. ClearEncoder adds 4 to the
// selection when its last argument is zero, so (3,0) sends 7 and (3,1) sends 3. Any nonzero poll
// mode tried goes out as 1, and WriteWord keeps the low 16 bits of both arguments.
const std::vector<SendCase> &SendCases() {
    static const std::vector<SendCase> cases = {
        {"LaserOn", VexaLaserOn, {"take", "LASER_ON 0000 0000", "release"}},
        {"LaserOff", VexaLaserOff, {"take", "LASER_OFF 0000 0000", "release"}},
        {"SamplingEnable", VexaSamplingEnable, {"take", "ENABLE_INTERRUPTS", "SET_SAMPLE_EN_BIT", "release"}},
        {"SamplingDisable", VexaSamplingDisable, {"take", "SAMPLING_DISABLE", "release"}},
        {"SetSampleEnBit", VexaSetSampleEnBit, {"take", "SET_SAMPLE_EN_BIT", "release"}},
        {"EnableInterrupts", VexaEnableInterrupts, {"take", "SET_THRESHOLD 0020", "ENABLE_INTERRUPTS", "release"}},
        {"DisableInterrupts", VexaDisableInterrupts, {"take", "DISABLE_INTERRUPTS", "release"}},
        {"SetPollMode(5)", [](uint32_t c) { return VexaSetPollMode(c, 5); }, {"take", "SET_POLL_MODE 0001", "release"}},
        {"SetPollMode(-1)", [](uint32_t c) { return VexaSetPollMode(c, -1); }, {"take", "SET_POLL_MODE 0001", "release"}},
        {"SetPollMode(0)", [](uint32_t c) { return VexaSetPollMode(c, 0); }, {"take", "SET_POLL_MODE 0000", "release"}},
        {"ClearOverflow", VexaClearOverflow, {"take", "CLEAR_OVERFLOW", "release"}},
        {"ClearL1OverflowFlag", VexaClearL1OverflowFlag, {"take", "CLEAR_L1_OVERFLOW", "release"}},
        {"ClearSampleBuffer",
         VexaClearSampleBuffer,
         {"take", "CLEAR_SAMPLE_BUFFER", "take", "CLEAR_L1_OVERFLOW", "release", "release"}},
        {"ClearEncoder(3,0)", [](uint32_t c) { return VexaClearEncoder(c, 3, 0); },
         {"take", "CLEAR_ENCODER 0007 0000", "release"}},
        {"ClearEncoder(3,1)", [](uint32_t c) { return VexaClearEncoder(c, 3, 1); },
         {"take", "CLEAR_ENCODER 0003 0000", "release"}},
        {"ClearEncoder(1,0)", [](uint32_t c) { return VexaClearEncoder(c, 1, 0); },
         {"take", "CLEAR_ENCODER 0005 0000", "release"}},
        {"ClearEncoder(2,-8)", [](uint32_t c) { return VexaClearEncoder(c, 2, -8); },
         {"take", "CLEAR_ENCODER 0002 0000", "release"}},
        {"SetSampleDiv(8000000)", [](uint32_t c) { return VexaSetSampleDiv(c, 8000000); },
         {"take", "WRITE_WORD 0005 1200", "WRITE_WORD 0007 007a", "release"}},
        {"SetSampleDiv(0x00012345)", [](uint32_t c) { return VexaSetSampleDiv(c, 0x00012345); },
         {"take", "WRITE_WORD 0005 2345", "WRITE_WORD 0007 0001", "release"}},
        {"SetRangeDiv(0x12345)", [](uint32_t c) { return VexaSetRangeDiv(c, 0x12345); },
         {"take", "SET_RANGE_DIV 2345", "release"}},
        {"WriteWord(0x10036,0x1abcd)", [](uint32_t c) { return VexaWriteWord(c, 0x10036, 0x1ABCD); },
         {"take", "WRITE_WORD 0036 abcd", "release"}},
    };
    return cases;
}

// The whole trace is compared, so an extra request, a lost release or a changed order fails the
// row. ClearSampleBuffer still counts as one lock here: its second take is nested in the first.
TEST_F(Controls, EachOperationSendsItsRequestsUnderOneLock) {
    for (const SendCase &c : SendCases()) {
        host.clearEvents();
        EXPECT_EQ(c.call(card), 1) << c.name;
        EXPECT_EQ(Trace(host), c.trace) << c.name;
    }
}

// Failing each request in turn: the operation returns 0, sends nothing after the failed request
// and gives back every hold of the lock.
TEST_F(Controls, AFailedRequestEndsTheOperationWithEveryHoldReleased) {
    for (const SendCase &c : SendCases()) {
        host.clearEvents();
        // A run without failures supplies the kind and code of each event, which the text lines in
        // the trace do not carry.
        ASSERT_EQ(c.call(card), 1);
        const std::vector<Event> events = host.events();
        for (std::size_t failing = 0; failing < events.size(); ++failing) {
            if (events[failing].kind != Event::Request) continue;
            // Tells apart requests with the same code. SetSampleDiv sends WRITE_WORD twice; to
            // fail the second, one earlier match has to be let through.
            unsigned earlierSameCode = 0;
            int held = 0;
            Lines expected;
            // The failing request is itself part of the expected trace, hence the inclusive bound:
            // the host records a request even when it answers with a failure.
            for (std::size_t i = 0; i <= failing; ++i) {
                expected.push_back(c.trace[i]);
                if (events[i].kind == Event::LockTake) ++held;
                if (events[i].kind == Event::LockRelease) --held;
                if (i < failing && events[i].kind == Event::Request && events[i].code == events[failing].code)
                    ++earlierSameCode;
            }
            // One release is due for each hold still open at the failure. For ClearSampleBuffer,
            // failing CLEAR_L1_OVERFLOW leaves two holds and so two releases; failing
            // CLEAR_SAMPLE_BUFFER leaves one.
            expected.insert(expected.end(), held, "release");
            // The arguments are the code, how many matching requests to let pass and how many to
            // fail. The count starts here, so the run without failures above does not use it up,
            // and clearEvents leaves the scripted failure in place.
            host.failRequest(events[failing].code, earlierSameCode, 1);
            host.clearEvents();
            EXPECT_EQ(c.call(card), 0) << c.name << " failing " << c.trace[failing];
            EXPECT_EQ(Trace(host), expected) << c.name << " failing " << c.trace[failing];
        }
    }
}

TEST_F(Controls, MotorPowersAreKeptPerMotorAndSentTogether) {
    EXPECT_EQ(VexaSetMotorPower(card, 2, 16), 1);
    EXPECT_EQ(VexaSetMotorPower(card, 1, 200), 1);
    // Both powers share one word, motor 2 in the high byte and motor 1 in the low one. 16 is 0x10
    // and 200 is 0xC8, so the second write sends 10c8, while the first still has 00 for motor 1.
    EXPECT_EQ(Trace(host), (Lines{"take", "WRITE_WORD 0003 1000", "release", "take", "WRITE_WORD 0003 10c8", "release"}));
    EXPECT_EQ(Load(slot().motorPower1), 200);
    EXPECT_EQ(Load(slot().motorPower2), 16);

    // A failed write still keeps the new power: the next write of the other motor carries it.
    host.failRequest(IOCTL_WRITE_WORD, 0, 1);
    EXPECT_EQ(VexaSetMotorPower(card, 1, 0x32), 0);
    host.clearEvents();
    EXPECT_EQ(VexaSetMotorPower(card, 2, 255), 1);
    // 255 gives the high byte ff; the low byte 32 is the power from the write that failed.
    EXPECT_EQ(Trace(host), (Lines{"take", "WRITE_WORD 0003 ff32", "release"}));
}

TEST_F(Controls, MotorAndSelectionChecksComeBeforeTheCard) {
    struct Case {
        const char *name;
        std::function<int32_t(uint32_t)> call;
    };
    // 256 is the first power too large, as 255 is accepted above. 0xFFFFFFFF has to be refused
    // whole, not cut down to its low byte, which would be a valid 255.
    const Case cases[] = {
        {"motor 2, power 256", [](uint32_t c) { return VexaSetMotorPower(c, 2, 256); }},
        {"motor 0", [](uint32_t c) { return VexaSetMotorPower(c, 0, 10); }},
        {"motor 3", [](uint32_t c) { return VexaSetMotorPower(c, 3, 10); }},
        {"power 0xFFFFFFFF", [](uint32_t c) { return VexaSetMotorPower(c, 1, 0xFFFFFFFF); }},
        {"selection 0", [](uint32_t c) { return VexaClearEncoder(c, 0, 0); }},
        {"selection 4", [](uint32_t c) { return VexaClearEncoder(c, 4, 1); }},
        {"selection 0xFFFFFFFF", [](uint32_t c) { return VexaClearEncoder(c, 0xFFFFFFFF, 0); }},
    };
    // A nonzero power is stored first, so that a refused call that still wrote to the slot would
    // show up below.
    VexaSetMotorPower(card, 1, 7);
    host.clearEvents();
    for (const Case &c : cases) {
        for (uint32_t index : {card, 1u, 9u}) EXPECT_EQ(c.call(index), 0) << c.name << " on card " << index;
    }
    EXPECT_EQ(Trace(host), Lines{});  // no lock taken, nothing sent, for open and absent cards alike
    EXPECT_EQ(Load(slot().motorPower1), 7);
    EXPECT_EQ(Load(slot().motorPower2), 0);
}

TEST_F(Controls, EncoderCalibrationIsCheckedUnderTheLockAndSendsNothing) {
    struct Case {
        uint32_t encoder, zero, counts;
    };
    // Each row breaks one rule: the first has a valid encoder with zero counts, the others have
    // valid counts with an encoder other than 1 or 2.
    for (const Case &c : {Case{1, 100, 0}, Case{0, 1, 1}, Case{3, 1, 1}, Case{0xFFFFFFFF, 1, 1}}) {
        host.clearEvents();
        EXPECT_EQ(VexaCalibrateEncoder(card, c.encoder, c.zero, c.counts), 0) << c.encoder << "/" << c.counts;
        // The take and release on a refused call show that these checks run with the lock held,
        // unlike those of VexaSetMotorPower.
        EXPECT_EQ(Trace(host), (Lines{"take", "release"}));
    }
    EXPECT_EQ(Load(slot().countsPerRev1), 2000u);
    EXPECT_EQ(Load(slot().zeroOffset1), 0u);

    host.clearEvents();
    EXPECT_EQ(VexaCalibrateEncoder(card, 2, 100, 4096), 1);
    // The zero offset has no upper limit, and 1 is the smallest count accepted.
    EXPECT_EQ(VexaCalibrateEncoder(card, 1, 0xFFFFFFFF, 1), 1);
    EXPECT_EQ(Trace(host), (Lines{"take", "release", "take", "release"}));
    EXPECT_EQ(Load(slot().countsPerRev2), 4096u);
    EXPECT_EQ(Load(slot().zeroOffset2), 100u);
    EXPECT_EQ(Load(slot().countsPerRev1), 1u);
    EXPECT_EQ(Load(slot().zeroOffset1), 0xFFFFFFFFu);
}

TEST_F(Controls, DataAvailableSendsTheCardIndexAndCountsWholeRecords) {
    // A second card is opened so that the index sent is 1; with slot 0 a request block left at
    // zero would look correct.
    ASSERT_EQ(VexaOpen(9, nullptr), 1);
    // A record is 16 bytes and a partial one is dropped: 1000 / 16 gives 62, 40 gives 2 and 15
    // gives 0. The largest byte count checks that the division is unsigned.
    const std::pair<uint32_t, uint32_t> cases[] = {{1000, 62}, {40, 2}, {15, 0}, {0, 0}, {0xFFFFFFFF, 0x0FFFFFFF}};
    for (auto [bytes, records] : cases) {
        host.answerDataAvailable(bytes);
        host.clearEvents();
        uint32_t out = 0xDEAD;
        EXPECT_EQ(VexaDataAvailable(1, &out), 1);
        EXPECT_EQ(out, records) << bytes << " bytes";
        ASSERT_EQ(host.requests().size(), 1u);
        // The index travels as a 32-bit value, low byte first.
        EXPECT_EQ(host.requests()[0].input, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    }
    host.failRequest(IOCTL_DATA_AVAILABLE, 0, 1);
    uint32_t out = 0xDEAD;
    EXPECT_EQ(VexaDataAvailable(1, &out), 0);
    // A failed request leaves the caller's variable as it was.
    EXPECT_EQ(out, 0xDEADu);
    // The fixture's TearDown closes slot 0 only, so this test closes the card it opened.
    VexaClose(1);
}

TEST_F(Controls, OverflowStatusIsExactlyOneForAnyNonzeroWord) {
    // 0x100 would be lost if the word were cut to a byte, and 0x80000000 would be missed by a
    // signed test for greater than zero.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {0x100, 1}, {0x80000000u, 1}, {0xFFFFFFFF, 1}};
    for (auto [word, flag] : cases) {
        host.answerStatusWord16(word);
        host.clearEvents();
        int32_t out = 77;
        EXPECT_EQ(VexaGetOverflowStatus(card, &out), 1);
        EXPECT_EQ(out, flag) << word;
        ASSERT_EQ(host.requests().size(), 1u);
        EXPECT_EQ(host.requests()[0].input.size(), 28u);
    }
    host.failRequest(IOCTL_GET_STATUS, 0, 1);
    int32_t out = 77;
    EXPECT_EQ(VexaGetOverflowStatus(card, &out), 0);
    EXPECT_EQ(out, 77);
}

TEST_F(Controls, ReadWordSendsTheLowHalfOfTheRegisterAndWritesTheValue) {
    host.answerWord(0xBEEF);
    uint16_t value = 0;
    // The register number is cut to 16 bits, so 0x12345 is sent as 2345 and is not refused.
    EXPECT_EQ(VexaReadWord(card, 0x12345, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(Trace(host), (Lines{"take", "READ_WORD 2345", "release"}));

    host.failRequest(IOCTL_READ_WORD, 0, 1);
    value = 0x1111;
    EXPECT_EQ(VexaReadWord(card, 1, &value), 0);
    EXPECT_EQ(value, 0x1111);
}

// A driver answering the 28-byte diagnostic blocks with each input word plus 0x100.
ScriptedHost::Responder EchoPlus0x100(std::vector<uint32_t> *inputs) {
    return [inputs](const std::uint8_t *in, std::uint32_t inSize, std::uint8_t *out, std::uint32_t outSize,
                    std::uint32_t *returned) {
        // A block of the wrong size fails the request, which then shows up as a return value of 0
        // in the calling test.
        if (inSize != 28 || outSize != 28) return 0;
        uint32_t words[7];
        std::memcpy(words, in, 28);
        // assign replaces the old content, so a vector shared by several codes holds the words of
        // the latest request.
        inputs->assign(words, words + 7);
        for (uint32_t &w : words) w += 0x100;
        std::memcpy(out, words, 28);
        *returned = 28;
        return 1;
    };
}

TEST_F(Controls, DiagnosticBlocksGoOutInOrderAndComeBackWhole) {
    std::vector<uint32_t> sent;
    host.respond(IOCTL_BENCH_PCI_READ, EchoPlus0x100(&sent));
    host.respond(IOCTL_GET_DPC_READ_TIME, EchoPlus0x100(&sent));

    uint32_t block[7] = {};
    EXPECT_EQ(VexaBenchPciRead(card, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF, block), 1);
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0xFFFFFFFF}));
    // The last word wraps around in 32 bits: 0xFFFFFFFF + 0x100 is 0xFF.
    EXPECT_EQ(std::vector<uint32_t>(block, block + 7), (std::vector<uint32_t>{0x101, 0x102, 0x103, 0x104, 0x105,
                                                                              0x106, 0xFF}));
    EXPECT_EQ(VexaGetDpcReadTime(card, block), 1);
    // block still holds the previous answer at this point, yet none of it is sent. The call
    // supplies its own seven words and uses the array for output only.
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x30, 0x20, 0x10, 0x50, 0x40, 0x70, 0}));
    EXPECT_EQ(std::vector<uint32_t>(block, block + 7),
              (std::vector<uint32_t>{0x130, 0x120, 0x110, 0x150, 0x140, 0x170, 0x100}));

    // A scripted failure takes precedence over the responder installed for the same code.
    host.failRequest(IOCTL_BENCH_PCI_READ, 0, 1);
    host.failRequest(IOCTL_GET_DPC_READ_TIME, 0, 1);
    uint32_t kept[7] = {5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(VexaBenchPciRead(card, 1, 2, 3, 4, 5, 6, 7, kept), 0);
    EXPECT_EQ(VexaGetDpcReadTime(card, kept), 0);
    EXPECT_EQ(std::vector<uint32_t>(kept, kept + 7), std::vector<uint32_t>(7, 5));
}

// The card is open, so the null pointer is the only reason for these calls to fail.
TEST_F(Controls, NullOutPointersFailBeforeTheLock) {
    EXPECT_EQ(VexaDataAvailable(card, nullptr), 0);
    EXPECT_EQ(VexaGetOverflowStatus(card, nullptr), 0);
    EXPECT_EQ(VexaReadWord(card, 1, nullptr), 0);
    EXPECT_EQ(VexaBenchPciRead(card, 1, 2, 3, 4, 5, 6, 7, nullptr), 0);
    EXPECT_EQ(VexaGetDpcReadTime(card, nullptr), 0);
    EXPECT_EQ(Trace(host), Lines{});
}

// The inner clear of the L1 flag holds the lock a second time; a thread waiting for the card
// meanwhile gets it only once the outer hold is given back.
TEST_F(Controls, ClearSampleBufferHoldsTheLockTwiceAndAWaiterComesAfterTheOuterRelease) {
    std::thread waiter;
    int depthAtL1 = 0;
    // This runs inside the CLEAR_L1_OVERFLOW request, on the thread that holds the lock, so the
    // depth read here includes both holds.
    host.respond(IOCTL_CLEAR_L1_OVERFLOW, [&](const std::uint8_t *, std::uint32_t, std::uint8_t *, std::uint32_t,
                                              std::uint32_t *) {
        depthAtL1 = host.lockDepth();
        // Started from inside the request so that it competes while both holds are in place. The
        // loop below waits for a third take: two belong to VexaClearSampleBuffer and the third is
        // the waiter's.
        waiter = std::thread([this] { VexaLaserOn(card); });
        while (host.count(Event::LockTake) < 3) std::this_thread::yield();  // the waiter is blocked on the lock
        return 1;
    });
    EXPECT_EQ(VexaClearSampleBuffer(card), 1);
    // Joining first makes the trace complete before it is read; a std::thread destroyed while
    // still joinable would end the program.
    waiter.join();
    EXPECT_EQ(depthAtL1, 2);
    // The third take is recorded when the waiter asks for the lock, not when it gets it. LASER_ON
    // therefore appears after both releases, and the last release is the waiter's own.
    EXPECT_EQ(Trace(host), (Lines{"take", "CLEAR_SAMPLE_BUFFER", "take", "CLEAR_L1_OVERFLOW", "take", "release",
                                  "release", "LASER_ON 0000 0000", "release"}));
}

}  // namespace
