// The simulated sensors' talking back as a program meets it through the shared library (the
// Windows simulator DLL, the native library): bytes queued with the exported VexaSimSensorSend on
// the sensor of COM2 (card 1's, as the simulator comes up) are read through the exported port
// functions as through a pseudo-terminal, while COM1's sensor stays silent.
#if defined(VEXA_SIMULATOR)
#include <gtest/gtest.h>

#include <string>

#include "../integration/far_end_reads.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

class LibrarySensorLink : public ::testing::Test {
protected:
    void SetUp() override {
        VexaSimUseVirtualClock(1);  // the readers' pauses take no real time
        ASSERT_NE(VexaOpenPort(&com1, 9600, 1), 0);
        ASSERT_NE(VexaOpenPort(&com2, 9600, 2), 0);
    }
    void TearDown() override {
        VexaClosePort(&com1);
        VexaClosePort(&com2);
        VexaSimUseVirtualClock(0);
    }
    PortRecord com1{};
    PortRecord com2{};
};

TEST_F(LibrarySensorLink, BytesQueuedOnComTwoAreReadThereAndComOneStaysSilent) {
    for (const vexa::test::FarEndCase &c : vexa::test::FarEndCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VexaSimSensorSend(2, c.sent.data(), static_cast<uint32_t>(c.sent.size()), 0), 1);
        for (const vexa::test::ReadCall &call : c.calls) vexa::test::CheckRead(com2, call);
        char buffer[8];
        EXPECT_EQ(VexaReadPort(&com1, buffer, sizeof buffer, 0), 0);
        EXPECT_EQ(VexaAsciiReadLine(&com1, buffer, sizeof buffer, 0, 20), VEXA_READ_TIMEOUT);
    }
}

TEST_F(LibrarySensorLink, APieceQueuedForLaterArrivesAtItsTime) {
    ASSERT_EQ(VexaSimSensorSend(2, "OK", 2, 0), 1);
    ASSERT_EQ(VexaSimSensorSend(2, "\r\n", 2, 40), 1);
    const unsigned long long start = VexaSimElapsedMs();
    char line[8] = {};
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 1, 200), 2);
    EXPECT_STREQ(line, "OK");
    EXPECT_GE(VexaSimElapsedMs() - start, 40u) << "the reader waited for the line end";
}

}  // namespace
#endif  // VEXA_SIMULATOR
