// Writes on the scripted line: a write that completes, fails at once, or goes pending and then
// ends well, ends in an error, or answers "incomplete" first; the text and binary senders.
#include "serial_fixture.h"

using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

class Write : public SerialTest {
protected:
    void SetUp() override { OpenPort(); }
};

TEST_F(Write, EveryOutcomeOfAWrite) {
    struct Case {
        const char *name;
        WriteScript script;
        int32_t result;
        Lines trace;
    };
    // Only a write that fails at once gives 0. One that went pending gives 1 even when it ends in
    // an error, so 1 doesn't prove the bytes were sent. An "incomplete" answer is asked again
    // until the operation is over: two of them make three GetOverlappedResult calls.
    const Case cases[] = {
        {"completes", {WriteScript::Complete}, 1, {"WriteFile abc"}},
        {"fails at once", {WriteScript::Fail, 31}, 0, {"WriteFile abc", "ClearCommError"}},
        {"pending, ends well", {WriteScript::Pending, 0}, 1, {"WriteFile abc", "GetOverlappedResult wait"}},
        {"pending, incomplete twice",
         {WriteScript::Pending, 0, 2},
         1,
         {"WriteFile abc", "GetOverlappedResult wait", "GetOverlappedResult wait", "GetOverlappedResult wait"}},
        {"pending, ends in an error",
         {WriteScript::Pending, 1121},
         1,
         {"WriteFile abc", "GetOverlappedResult wait", "ClearCommError"}},
    };
    for (const Case &c : cases) {
        host.clearEvents();
        host.scriptWrite(c.script);
        // The length decides what is sent, not the terminator: 3 of the six characters go out as
        // "abc".
        EXPECT_EQ(VexaWritePort(&record, "abcdef", 3), c.result) << c.name;
        EXPECT_EQ(Trace(), c.trace) << c.name;
    }
}

TEST_F(Write, SendStrWritesTheTextWithoutItsTerminator) {
    EXPECT_EQ(VexaSendStr(&record, "S1000\n"), 1);
    EXPECT_EQ(host.writes(), (Lines{"S1000\n"}));
    host.scriptWrite({WriteScript::Fail, 31});
    EXPECT_EQ(VexaSendStr(&record, "x"), 0);
    // Empty text still issues a write of zero bytes and succeeds; the failure scripted above
    // applied to one write only.
    EXPECT_EQ(VexaSendStr(&record, ""), 1);
    EXPECT_EQ(host.writes().back(), "");
}

// Bytes are summed as unsigned: 0xFF + 0x01 = 256, where signed characters would give -1 + 1 = 0.
// Since the sum is returned whatever the write does, it can't serve as a success flag.
TEST_F(Write, SendBinaryReturnsTheSumOfUnsignedBytes) {
    const uint8_t data[] = {0xFF, 0x01, 0x80};
    EXPECT_EQ(VexaSendBinary(&record, data, 2), 256);
    EXPECT_EQ(host.writes().back(), "\xFF\x01");
    EXPECT_EQ(VexaSendBinary(&record, data, 0), 0);
    EXPECT_EQ(host.writes().back(), "");
    host.scriptWrite({WriteScript::Fail, 31});
    EXPECT_EQ(VexaSendBinary(&record, data, 3), 0x180) << "a failed write is not reported";
}

// A negative length acts as zero: nothing is summed, and an empty write is still issued. Passed on
// as an unsigned count, -1 would ask for 4294967295 bytes from a one-byte object.
TEST_F(Write, SendBinaryWithANegativeLengthReadsAndWritesNothing) {
    const uint8_t one = 7;
    EXPECT_EQ(VexaSendBinary(&record, &one, -1), 0);
    EXPECT_EQ(VexaSendBinary(&record, &one, INT32_MIN), 0);
    EXPECT_EQ(host.writes(), (Lines{"", ""}));
}

// Unlike an empty message, a null argument issues no write at all. For the binary sender its 0
// looks the same as the sum of no bytes.
TEST_F(Write, NullArgumentsAreRefused) {
    EXPECT_EQ(VexaWritePort(nullptr, "a", 1), 0);
    EXPECT_EQ(VexaWritePort(&record, nullptr, 1), 0);
    EXPECT_EQ(VexaSendStr(&record, nullptr), 0);
    EXPECT_EQ(VexaSendBinary(&record, nullptr, 4), 0);
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
