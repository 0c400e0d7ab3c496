// The driver's control requests on the scripted host: each wrapper's code and input bytes,
// outputs written only on success, the two-write sample divider, and the register sequences.
#include <functional>

#include "board/requests.h"
#include "board_fixture.h"

using namespace vexa;
using namespace vexa::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

class BoardRequests : public BoardTest {
protected:
    // The wrappers are called with this handle directly, not through an opened card.
    const host::Handle device = host::MakeHandle(0x40);
};

// One row of the wrapper table. call reduces each wrapper to a function of the handle alone, so
// that wrappers with different parameters run through one loop; input is the exact byte string the
// request must carry.
struct Wrapper {
    const char *name;
    std::function<int(host::Handle)> call;
    std::uint32_t code;
    Bytes input;
};

TEST_F(BoardRequests, EachWrapperSendsItsCodeAndInput) {
    // The first and last words have four different bytes, so a wrong byte order would show:
    // 0x04030201 goes out as 1, 2, 3, 4 and 0xA0B0C0D0 as D0, C0, B0, A0.
    const std::uint32_t words[7] = {0x04030201, 5, 6, 7, 8, 9, 0xA0B0C0D0};
    std::uint16_t value = 0;
    std::uint32_t block[7] = {};
    // Inputs are little-endian 16-bit or 32-bit words. Poll modes 5 and -1 both go out as 1, since
    // any nonzero mode counts as on, and the range divider 0x12345678 keeps only its low half,
    // sent as 78 56. Motor power has no code of its own: it is a word write to address 3 whose
    // value holds the first argument in the low byte and the second in the high byte.
    const std::vector<Wrapper> wrappers = {
        {"reset", ResetRequest, IOCTL_RESET_BOARD, {}},
        {"sample-enable bit", SampleEnBitRequest, IOCTL_SET_SAMPLE_EN_BIT, {}},
        {"sampling disable", SamplingDisableRequest, IOCTL_SAMPLING_DISABLE, {}},
        {"enable interrupts", EnableInterruptsRequest, IOCTL_ENABLE_INTERRUPTS, {}},
        {"disable interrupts", DisableInterruptsRequest, IOCTL_DISABLE_INTERRUPTS, {}},
        {"threshold", SetThresholdRequest, IOCTL_SET_THRESHOLD, {32, 0}},
        {"poll mode 5", [](host::Handle d) { return SetPollModeRequest(d, 5); }, IOCTL_SET_POLL_MODE, {1, 0}},
        {"poll mode -1", [](host::Handle d) { return SetPollModeRequest(d, -1); }, IOCTL_SET_POLL_MODE, {1, 0}},
        {"poll mode 0", [](host::Handle d) { return SetPollModeRequest(d, 0); }, IOCTL_SET_POLL_MODE, {0, 0}},
        {"range divider", [](host::Handle d) { return SetRangeDivRequest(d, 0x12345678); }, IOCTL_SET_RANGE_DIV,
         {0x78, 0x56}},
        {"read word", [&](host::Handle d) { return ReadWordRequest(d, 0x1234, &value); }, IOCTL_READ_WORD,
         {0x34, 0x12}},
        {"write word", [](host::Handle d) { return WriteWordRequest(d, 0x0102, 0xA0B0); }, IOCTL_WRITE_WORD,
         {0x02, 0x01, 0xB0, 0xA0}},
        {"firmware word", [&](host::Handle d) { return FirmwareWordRequest(d, &value); }, IOCTL_GET_FPGA_VERSION, {}},
        {"motor power", [](host::Handle d) { return MotorPowerRequest(d, 0x10, 0x80); }, IOCTL_WRITE_WORD,
         {0x03, 0x00, 0x10, 0x80}},
        {"bench read", [&](host::Handle d) { return BenchReadRequest(d, words, block); }, IOCTL_BENCH_PCI_READ,
         {1, 2, 3, 4, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0}},
        {"DPC read time", [&](host::Handle d) { return DpcReadTimeRequest(d, block); }, IOCTL_GET_DPC_READ_TIME,
         {0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x50, 0, 0, 0, 0x40, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Wrapper &w : wrappers) {
        SCOPED_TRACE(w.name);
        for (bool fail : {false, true}) {
            // Events are cleared for each call, so that the single request expected below is the
            // one this call sent.
            host.clearEvents();
            // The failure is armed for one request and used up by this call, so a later row with
            // the same code, such as motor power after write word, still begins with a success.
            if (fail) host.failRequest(w.code, 0, 1);
            EXPECT_EQ(w.call(device), fail ? 0 : 1);
            const std::vector<Event> req = host.requests();
            // A failed request is recorded too, so the count is 1 in both rounds. This has to stop
            // the test on a mismatch because req[0] is read next.
            ASSERT_EQ(req.size(), 1u);
            EXPECT_EQ(req[0].code, w.code);
            EXPECT_EQ(req[0].input, w.input);
            EXPECT_EQ(host.count(Event::LockTake), 0u);  // the wrappers take no lock
        }
    }
}

// Fills the output with bytes 1, 2, 3, ... and reports it all returned.
int Pattern(const std::uint8_t *, std::uint32_t, std::uint8_t *out, std::uint32_t outSize, std::uint32_t *returned) {
    // Each byte within an output differs from the others, so a word taken from the wrong offset or
    // in the wrong byte order gives a different value.
    for (std::uint32_t i = 0; i < outSize; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    *returned = outSize;
    return 1;
}

TEST_F(BoardRequests, OutputsAreWrittenOnlyOnSuccess) {
    for (std::uint32_t code : {IOCTL_READ_WORD, IOCTL_GET_FPGA_VERSION, IOCTL_BENCH_PCI_READ, IOCTL_GET_DPC_READ_TIME})
        host.respond(code, Pattern);
    const std::uint32_t words[7] = {};
    // The 28 pattern bytes read as little-endian words: bytes 1 to 4 give 0x04030201, bytes 25 to
    // 28 give 0x1C1B1A19.
    const std::uint32_t expectedBlock[7] = {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D,
                                            0x14131211, 0x18171615, 0x1C1B1A19};
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "succeeding");
        // A failure count of 0 lets the request through to Pattern; a count of 1 fails the one
        // call made per code in that round.
        for (std::uint32_t code :
             {IOCTL_READ_WORD, IOCTL_GET_FPGA_VERSION, IOCTL_BENCH_PCI_READ, IOCTL_GET_DPC_READ_TIME})
            host.failRequest(code, 0, fail ? 1 : 0);
        // The pattern's bytes run from 1 to 28, so 0xEE can't come from it: a marker that survives
        // proves the output was not touched.
        std::uint16_t read = 0xEEEE, firmware = 0xEEEE;
        std::uint32_t bench[7], dpc[7];
        std::fill(bench, bench + 7, 0xEEEEEEEEu);
        std::fill(dpc, dpc + 7, 0xEEEEEEEEu);
        EXPECT_EQ(ReadWordRequest(device, 1, &read), fail ? 0 : 1);
        EXPECT_EQ(FirmwareWordRequest(device, &firmware), fail ? 0 : 1);
        EXPECT_EQ(BenchReadRequest(device, words, bench), fail ? 0 : 1);
        EXPECT_EQ(DpcReadTimeRequest(device, dpc), fail ? 0 : 1);
        EXPECT_EQ(read, fail ? 0xEEEE : 0x0201);
        EXPECT_EQ(firmware, fail ? 0xEEEE : 0x0201);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(bench[i], fail ? 0xEEEEEEEEu : expectedBlock[i]) << i;
            EXPECT_EQ(dpc[i], fail ? 0xEEEEEEEEu : expectedBlock[i]) << i;
        }
    }
}

TEST_F(BoardRequests, SampleDividerWritesTheHighHalfOnlyAfterTheLowHalf) {
    struct Case {
        const char *what;
        unsigned failAfter;  // successful writes before the failing one; 2: none fails
        int result;
        std::vector<Bytes> writes;
    };
    // 0x00012345 is split into 0x2345 for address 5 and 0x0001 for address 7, each request holding
    // the address first and then the value.
    const Bytes low = {5, 0, 0x45, 0x23}, high = {7, 0, 0x01, 0x00};
    // The failing write is itself recorded, so a failure of the first still lists low, while the
    // absence of high shows that the second was not attempted.
    for (const Case &c : {Case{"both succeed", 2, 1, {low, high}}, Case{"first fails", 0, 0, {low}},
                          Case{"second fails", 1, 0, {low, high}}}) {
        SCOPED_TRACE(c.what);
        host.clearEvents();
        host.failRequest(IOCTL_WRITE_WORD, c.failAfter, c.failAfter < 2 ? 1 : 0);
        EXPECT_EQ(SampleDividerRequest(device, 0x00012345), c.result);
        std::vector<Bytes> writes;
        for (const Event &e : host.requests()) writes.push_back(e.input);
        EXPECT_EQ(writes, c.writes);
        host.failRequest(IOCTL_WRITE_WORD, 0, 0);
    }
}

// The two register set-ups, pair by pair.
const std::vector<std::pair<std::uint16_t, std::uint16_t>> kSampling = {
    {0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x10}, {0x22, 0x4D}, {0x24, 0x21}, {0x28, 0x00},
    {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00}, {0x32, 0x00}, {0x34, 0x80}};
// Differs from kSampling only in the values for 0x20 (0x90 instead of 0x10) and 0x24 (0x67 instead
// of 0x21). Address 0x36 is written twice with different values, so the order of the pairs
// matters.
const std::vector<std::pair<std::uint16_t, std::uint16_t>> kCalibration = {
    {0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x90}, {0x22, 0x4D}, {0x24, 0x67}, {0x28, 0x00},
    {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00}, {0x32, 0x00}, {0x34, 0x80}};

// Turns the recorded requests back into address and value pairs, in the order sent: bytes 36 00 A0
// 00 become {0x36, 0xA0}. Any request with another code fails the test here.
std::vector<std::pair<std::uint16_t, std::uint16_t>> Writes(const ScriptedHost &host) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    for (const Event &e : host.requests()) {
        EXPECT_EQ(e.code, IOCTL_WRITE_WORD);
        EXPECT_EQ(e.input.size(), 4u);
        // A request of the wrong size has already been reported; skipping it keeps the indexing
        // inside its input.
        if (e.input.size() == 4)
            out.emplace_back(e.input[0] | e.input[1] << 8, e.input[2] | e.input[3] << 8);
    }
    return out;
}

TEST_F(BoardRequests, SequencesWriteEveryPairWithAPauseAfterEach) {
    struct Case {
        std::int32_t selector;
        const std::vector<std::pair<std::uint16_t, std::uint16_t>> *pairs;
    };
    // Selector 2 plays the sampling set-up and selector 1 the calibration one.
    for (Case c : {Case{2, &kSampling}, Case{1, &kCalibration}}) {
        SCOPED_TRACE(c.selector);
        host.clearEvents();
        // Time is checked as a difference, so the result doesn't depend on what the clock shows
        // when a case begins.
        std::uint64_t start = host.nowMs();
        EXPECT_EQ(PlayRegisterSequence(device, c.selector), 1);
        EXPECT_EQ(Writes(host), *c.pairs);
        // Eleven pairs with 50 ms each make 550 ms, so the last write is followed by a pause as
        // well.
        EXPECT_EQ(host.pauses(), std::vector<std::uint32_t>(11, 50));
        EXPECT_EQ(host.nowMs() - start, 550u);
        // Each pause follows its write.
        const std::vector<Event> ev = host.events();
        // Even positions must be requests and odd ones pauses, which also rules out any other
        // event, such as a lock being taken, between them.
        for (std::size_t i = 0; i < ev.size(); ++i)
            EXPECT_EQ(ev[i].kind, i % 2 == 0 ? Event::Request : Event::Pause) << i;
    }
}

TEST_F(BoardRequests, AFailedWriteEndsTheSequenceAtOnce) {
    // Lets three writes succeed and fails the fourth.
    host.failRequest(IOCTL_WRITE_WORD, 3, 1);
    EXPECT_EQ(PlayRegisterSequence(device, kSamplingSelector), 0);
    const auto writes = Writes(host);
    EXPECT_EQ(writes, decltype(writes)(kSampling.begin(), kSampling.begin() + 4));  // the fourth failed
    // Only the three successful writes are followed by a pause; the failed one returns without
    // waiting, which leaves the clock at 3 * 50 = 150 ms.
    EXPECT_EQ(host.pauses(), std::vector<std::uint32_t>(3, 50));
    EXPECT_EQ(host.nowMs(), 150u);
}

TEST_F(BoardRequests, AnUnknownSelectorSendsNothing) {
    // 0 and 3 lie just outside the valid selectors 1 and 2, and -1 covers a negative value.
    for (std::int32_t selector : {0, 3, -1}) {
        EXPECT_EQ(PlayRegisterSequence(device, selector), 0) << selector;
    }
    // Looks at all events rather than just requests, so a pause would fail it too.
    EXPECT_TRUE(host.events().empty());
}

}  // namespace
