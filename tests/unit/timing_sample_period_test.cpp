// Sample period and resolution on the scripted host: the resolution code and dividers by
// period, the bytes the sensor receives and the pauses between them, the dividers on card
// model 1, and the state kept on each failure path.
#include <climits>

#include "board/board.h"
#include "serial_fixture.h"
#include "timing/resolution.h"

using namespace vexa;
using namespace vexa::test;
using namespace vexa::timing;
using Lines = std::vector<std::string>;

namespace {

// Each limit is tested from both sides. The upper limits are 6, 11, 21, 41, 81, 161 and 321, which
// is 5 times the code plus 1: code 4 reaches to 21, and 22 already gives 8. Below 5 the code is 0,
// and from 322 on it stays at 128.
TEST(ResolutionCode, CardModel1ByPeriod) {
    struct Case {
        int64_t period;
        int32_t code;
    };
    for (const Case &c : {Case{INT_MIN, 0}, Case{0, 0}, Case{4, 0}, Case{5, 1}, Case{6, 1}, Case{7, 2}, Case{11, 2},
                          Case{12, 4}, Case{21, 4}, Case{22, 8}, Case{41, 8}, Case{42, 16}, Case{81, 16},
                          Case{82, 32}, Case{161, 32}, Case{162, 64}, Case{321, 64}, Case{322, 128},
                          Case{9999999, 128}, Case{INT_MAX, 128}}) {
        EXPECT_EQ(ResolutionCode(c.period, 650, 1), c.code) << c.period;
        EXPECT_EQ(ResolutionCode(c.period, -48, 1), c.code) << "the F value plays no part, " << c.period;
    }
}

// On this model the F value counts, and the code need not grow with the period: at F 0, period 99
// gives 64 but 100 gives 32. At period 1000, F -47 gives 128 while -48 and -49 give 0. The INT_MIN
// and INT_MAX rows pin the results at the ends of the int range.
TEST(ResolutionCode, CardModel0ByPeriodAndFValue) {
    struct Case {
        int64_t period;
        int32_t fValue;
        int32_t code;
    };
    for (const Case &c : {Case{20, 650, 1}, Case{19, 650, 1}, Case{17, 650, 0}, Case{200000, 650, 128},
                          Case{1000, 650, 32}, Case{99, 0, 64}, Case{100, 0, 32}, Case{INT_MAX, 0, 128},
                          Case{INT_MAX, INT_MAX, 32}, Case{INT_MIN, INT_MIN, 32}, Case{1000, -49, 0},
                          Case{1000, -48, 0}, Case{1000, -47, 128}}) {
        EXPECT_EQ(ResolutionCode(c.period, c.fValue, 0), c.code) << c.period << ", F " << c.fValue;
    }
}

// The sample divider is 40 times the period and the range divider is 10 times the resolution code.
// Period 321 gives 12840 and, through code 64, 640; one step further the code doubles to 128 and
// the range divider to 1280.
TEST(DeriveDividers, SampleAndRangeDividersOfCardModel1) {
    struct Case {
        uint32_t period, sample, range;
    };
    for (const Case &c : {Case{5, 200, 10}, Case{321, 12840, 640}, Case{322, 12880, 1280},
                          Case{9999999, 399999960, 1280}}) {
        const Dividers d = DeriveDividers(c.period);
        EXPECT_EQ(d.sample, c.sample) << c.period;
        EXPECT_EQ(d.range, c.range) << c.period;
    }
}

// A card of the given model open in slot 0 with COM3 as its default port record.
class SamplePeriod : public ::testing::Test {
protected:
    // A failed ASSERT here leaves only this helper, and the test body goes on. The 0 that VexaOpen
    // returns is the card index the tests then pass to the other calls.
    void Open(uint16_t model, bool withDefaultPort = true) {
        VexaDllInit();
        host.answerFirmwareWord(model);
        ASSERT_NE(VexaOpenPort(&port, 9600, 3), 0);
        ASSERT_EQ(VexaOpen(1, withDefaultPort ? &port : nullptr), 0);
        // The opening has its own traffic. Its events are dropped, while the sent bytes stay in
        // the host, so their count is kept as the point where Sent begins.
        host.clearEvents();
        sentBefore = host.sent().size();
    }
    // What the sensor received since Open.
    std::string Sent() const { return host.sent().substr(sentBefore); }
    // Tests that loop over cases call this at the end of each pass, and GoogleTest calls it once
    // more after the body. The closing calls therefore have to cope with a card and port that are
    // already closed.
    void TearDown() override {
        EXPECT_EQ(host.lockDepth(), 0);
        VexaClose(0);
        VexaClosePort(&port);
        VexaDllInit();
    }
    BoardSlot &slot() { return Boards().slots[0]; }
    // Keeps the order of the trace but leaves out the lock, purge and pause lines, for tests that
    // care only about what goes out. The test rfind(..., 0) == 0 means "starts with".
    std::vector<std::string> RequestsAndWrites() const {
        std::vector<std::string> out;
        for (const std::string &line : SerialTrace(host))
            if (line.rfind("request", 0) == 0 || line.rfind("WriteFile", 0) == 0) out.push_back(line);
        return out;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // host exists before it is installed and outlives the installation.
    ScriptedSerial host;
    HostInstall use{host};
    PortRecord port{};
    std::size_t sentBefore = 0;
};

// The trace shows the newline as a backslash and an n, while Sent holds the real byte. The first
// command has no line end. A pause comes before each write, and the lock is held from the purge to
// the last command.
TEST_F(SamplePeriod, SendsTheThreeCommandsWithTheirPauses) {
    Open(0);
    EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, 650, 1000), 1);
    EXPECT_EQ(SerialTrace(host), (Lines{"take", "PurgeComm 15", "pause 200", "WriteFile DA1T2X3", "pause 200",
                                        "WriteFile S1000\\n", "pause 200", "WriteFile F650\\n", "release"}));
    EXPECT_EQ(Sent(), "DA1T2X3S1000\nF650\n");
    EXPECT_EQ(Load(slot().fValue), 650);
    EXPECT_EQ(Load(slot().samplePeriod), 1000u);
    EXPECT_EQ(Load(slot().resolutionCode), 32);
}

TEST_F(SamplePeriod, CardModel1WritesTheDividersAfterTheCommands) {
    struct Case {
        uint32_t period;
        uint16_t low, high, range;
        int32_t code;
    };
    // 9999999 * 40 is 399999960, or 0x17D783D8, which needs both halves: low 0x83D8, high 0x17D7.
    // The two smaller periods leave the high half 0, and it is still written.
    for (const Case &c : {Case{5, 200, 0, 10, 1}, Case{321, 12840, 0, 640, 64},
                          Case{9999999, 0x83D8, 0x17D7, 1280, 128}}) {
        Open(1);
        EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, -3, c.period), 1) << c.period;
        const std::string period = std::to_string(c.period);
        EXPECT_EQ(RequestsAndWrites(),
                  (Lines{"WriteFile DA1T2X3", "WriteFile S" + period + "\\n", "WriteFile F-3\\n",
                         "request 9c40202c", "request 9c40202c", "request 9c40205c"}));
        const std::vector<Event> r = host.requests();
        // Stops the test before r[0] to r[2] are read if a request is missing.
        ASSERT_EQ(r.size(), 3u);
        // Words go out low byte first. The sample divider takes two requests, with 5 in front of
        // the low half and 7 in front of the high half; the range divider has no such prefix. For
        // 9999999 the data bytes are D8 83, then D7 17, then 00 05.
        EXPECT_EQ(r[0].input, (std::vector<uint8_t>{5, 0, uint8_t(c.low), uint8_t(c.low >> 8)}));
        EXPECT_EQ(r[1].input, (std::vector<uint8_t>{7, 0, uint8_t(c.high), uint8_t(c.high >> 8)}));
        EXPECT_EQ(r[2].input, (std::vector<uint8_t>{uint8_t(c.range), uint8_t(c.range >> 8)}));
        EXPECT_EQ(Load(slot().resolutionCode), c.code);
        TearDown();
    }
}

// The divider writes take the lock while the call already holds it, so the lock must allow a
// second take by its holder. The depth is replayed from the events: 2 at its deepest and 0 at the
// end.
TEST_F(SamplePeriod, DividerCallsTakeTheHeldLockAgain) {
    Open(1);
    ASSERT_EQ(VexaSetSamplePeriod(0, nullptr, 650, 5), 1);
    int depth = 0, deepest = 0;
    for (const Event &e : host.events()) {
        if (e.kind == Event::LockTake) deepest = std::max(deepest, ++depth);
        if (e.kind == Event::LockRelease) --depth;
    }
    EXPECT_EQ(deepest, 2);
    EXPECT_EQ(depth, 0);
}

// The accepted range runs from 20 on model 0 and 5 on model 1 up to 9999999. A refused period
// leaves the values present after opening: 200000, F 650 and code 0. That 0 is not the code
// computed for 200000 and 650, which would be 128.
TEST_F(SamplePeriod, PeriodOutOfRangeChangesAndSendsNothing) {
    struct Case {
        uint16_t model;
        uint32_t period;
        int32_t result;
    };
    for (const Case &c : {Case{0, 19, 0}, Case{0, 20, 1}, Case{0, 10000000, 0}, Case{0, 0xFFFFFFFF, 0},
                          Case{1, 4, 0}, Case{1, 5, 1}, Case{1, 10000000, 0}}) {
        Open(c.model);
        EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, 1, c.period), c.result) << c.model << " " << c.period;
        if (c.result == 0) {
            EXPECT_EQ(Sent(), "");
            EXPECT_EQ(host.requests().size(), 0u);
            EXPECT_EQ(Load(slot().samplePeriod), 200000u);
            EXPECT_EQ(Load(slot().fValue), 650);
            EXPECT_EQ(Load(slot().resolutionCode), 0);
        }
        TearDown();
    }
}

// The new values are stored before a port is needed, so they remain although the call returns 0.
// The dividers are not written either, even on model 1: the trace holds only the lock.
TEST_F(SamplePeriod, WithoutAnyPortRecordTheStateIsKeptAndNothingSent) {
    Open(1, false);
    EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, 700, 322), 0);
    EXPECT_EQ(SerialTrace(host), (Lines{"take", "release"}));
    EXPECT_EQ(Load(slot().fValue), 700);
    EXPECT_EQ(Load(slot().samplePeriod), 322u);
    EXPECT_EQ(Load(slot().resolutionCode), 128);
}

TEST_F(SamplePeriod, PortPassedIsUsedBeforeTheDefault) {
    // With no default record in the slot, the bytes can only have gone through the port passed in.
    Open(0, false);
    EXPECT_EQ(VexaSetSamplePeriod(0, &port, 650, 1000), 1);
    EXPECT_EQ(Sent(), "DA1T2X3S1000\nF650\n");
}

TEST_F(SamplePeriod, FailedSendsDoNotChangeTheResult) {
    Open(0);
    // One failure for each of the three commands.
    for (int i = 0; i < 3; ++i) host.scriptWrite({WriteScript::Fail, 31});
    EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, 650, 1000), 1);
}

TEST_F(SamplePeriod, FailedDividerWriteFailsTheCallAfterTheCommands) {
    struct Case {
        uint32_t failing;
        unsigned after;
        Lines requests;
    };
    // The second figure is how many requests of that kind succeed before one fails, so 1 hits the
    // high half of the sample divider. The failing request still shows in the trace, and none
    // follows it. By then the commands are out and the new period and code are stored.
    for (const Case &c : {Case{IOCTL_WRITE_WORD, 0, {"request 9c40202c"}},
                          Case{IOCTL_WRITE_WORD, 1, {"request 9c40202c", "request 9c40202c"}},
                          Case{IOCTL_SET_RANGE_DIV, 0, {"request 9c40202c", "request 9c40202c", "request 9c40205c"}}}) {
        Open(1);
        host.failRequest(c.failing, c.after);
        EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, 650, 100), 0);
        Lines requests;
        for (const std::string &line : RequestsAndWrites())
            if (line.rfind("request", 0) == 0) requests.push_back(line);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(Sent(), "DA1T2X3S100\nF650\n");
        EXPECT_EQ(Load(slot().samplePeriod), 100u);
        EXPECT_EQ(Load(slot().resolutionCode), 32);
        TearDown();
    }
}

// The setter and VexaGetResolution must agree on this F value, and the command is still sent with
// its minus sign.
TEST_F(SamplePeriod, FValueMinus48OnCardModel0GivesCode0) {
    Open(0);
    EXPECT_EQ(VexaSetSamplePeriod(0, nullptr, -48, 1000), 1);
    EXPECT_EQ(Load(slot().resolutionCode), 0);
    EXPECT_EQ(host.writes().back(), "F-48\n");
    int32_t code = -1;
    EXPECT_EQ(VexaGetResolution(0, 1000, -48, &code), 1);
    EXPECT_EQ(code, 0);
}

TEST_F(SamplePeriod, CardChecksFailBeforeTheLock) {
    Open(1);
    VexaClose(0);
    // Drops the events of the close, so an empty trace at the end proves that the refused calls
    // did not even take the lock.
    host.clearEvents();
    int32_t out = -1;
    for (uint32_t card : {0u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VexaSetSamplePeriod(card, &port, 650, 1000), 0);
        EXPECT_EQ(VexaGetResolution(card, 1000, 650, &out), 0);
        EXPECT_EQ(VexaGetMinSamplePeriod(card, &out), 0);
    }
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(SerialTrace(host).empty());
}

// Period 4 is below the minimum for setting on this model, yet a code is returned for it. The
// stored code stays 0 even after 128 has been computed.
TEST_F(SamplePeriod, GetResolutionComputesWithoutStoring) {
    Open(1);
    int32_t code = -1;
    EXPECT_EQ(VexaGetResolution(0, 4, 650, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(VexaGetResolution(0, 322, 650, &code), 1);
    EXPECT_EQ(code, 128);
    EXPECT_EQ(VexaGetResolution(0, -5, 650, &code), 1) << "the period is not checked";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Load(slot().resolutionCode), 0);
    EXPECT_EQ(VexaGetResolution(0, 322, 650, nullptr), 0);
    EXPECT_EQ(Sent(), "");
}

// These are the same lower limits below which VexaSetSamplePeriod refuses a period.
TEST_F(SamplePeriod, MinimumPeriodByCardModel) {
    for (auto [model, minimum] : {std::pair<uint16_t, int32_t>{0, 20}, {1, 5}}) {
        Open(model);
        int32_t period = -1;
        EXPECT_EQ(VexaGetMinSamplePeriod(0, &period), 1);
        EXPECT_EQ(period, minimum);
        EXPECT_EQ(VexaGetMinSamplePeriod(0, nullptr), 0);
        TearDown();
    }
}

}  // namespace
