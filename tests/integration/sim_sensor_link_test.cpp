// The simulated sensors' side of their serial links, through the build's own backend (natively
// and in the Windows simulator build): bytes queued on a sensor reach the port's readers as a
// pseudo-terminal's do (the table of far_end_reads.h), at their time on the virtual clock;
// replies from the configuration; each COM number its own sensor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "far_end_reads.h"
#include "sim/config.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

// COM1 and COM2, the sensors of cards 0 and 1 as the simulator comes up unconfigured.
class SensorLink : public ::testing::Test {
protected:
    void SetUp() override {
        VexaSimReset();
        vexa::sim::ApplyConfig(vexa::sim::Config{});
        VexaSimUseVirtualClock(1);
        ASSERT_NE(VexaOpenPort(&com1, 9600, 1), 0);
        ASSERT_NE(VexaOpenPort(&com2, 9600, 2), 0);
    }
    void TearDown() override {
        VexaClosePort(&com1);
        VexaClosePort(&com2);
        VexaSimReset();
    }
    static void Send(const std::string &bytes, std::uint32_t afterMs = 0) {
        ASSERT_EQ(VexaSimSensorSend(2, bytes.data(), static_cast<std::uint32_t>(bytes.size()), afterMs), 1);
    }
    // Nothing waits on COM1.
    void ExpectCom1Silent() {
        char buffer[8];
        EXPECT_EQ(VexaReadPort(&com1, buffer, sizeof buffer, 0), 0);
        EXPECT_EQ(VexaBinaryReadBytes(&com1, buffer, 1, 0), VEXA_READ_TIMEOUT);
    }
    PortRecord com1{};
    PortRecord com2{};
};

TEST_F(SensorLink, ReadersGiveWhatTheSensorSentAsThroughAPseudoTerminal) {
    for (const vexa::test::FarEndCase &c : vexa::test::FarEndCases()) {
        SCOPED_TRACE(c.name);
        Send(c.sent);
        for (const vexa::test::ReadCall &call : c.calls) vexa::test::CheckRead(com2, call);
        ExpectCom1Silent();
    }
}

TEST_F(SensorLink, PiecesArriveAtTheirTimes) {
    Send("ab");
    Send("c\n", 50);
    const unsigned long long start = VexaSimElapsedMs();
    char line[16] = {};
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 0, 200), 3);
    EXPECT_STREQ(line, "abc");
    EXPECT_GE(VexaSimElapsedMs() - start, 50u) << "the reader polled until the second piece came";
    // A piece due after the reader's time-out is not seen by it, and is there for the next.
    Send("late\n", 500);
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 0, 100), VEXA_READ_TIMEOUT);
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 0, 1000), 4);
    EXPECT_STREQ(line, "late");
    // Queued out of order, delivered in the order of their times.
    Send("2", 20);
    Send("1", 10);
    char two[3] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&com2, two, 2, 100), 2);
    EXPECT_STREQ(two, "12");
}

TEST_F(SensorLink, PurgeDropsWhatHasArrivedNotWhatIsToCome) {
    Send("old");
    Send("new", 30);
    EXPECT_NE(VexaPurgePort(&com2, VEXA_PURGE_RXCLEAR), 0);
    char buffer[4] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&com2, buffer, 3, 100), 3);
    EXPECT_STREQ(buffer, "new");
}

TEST_F(SensorLink, TheConfigurationsRepliesAnswerTheirCommands) {
    vexa::sim::Config config;
    std::string error;
    ASSERT_TRUE(vexa::sim::ParseConfig(R"({"virtual_clock": true,
        "cards": [{}, {"replies": {"ID?": "QV7200 sim\r\n", "S1000": "OK\r\n"}}]})",
                                       config, error))
        << error;
    vexa::sim::ApplyConfig(config);
    EXPECT_EQ(VexaSendStr(&com2, "ID?\r\n"), 1);
    char line[32] = {};
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 1, 100), 10);
    EXPECT_STREQ(line, "QV7200 sim");
    // A command the sensor takes may have a reply too; a line without one gets nothing.
    EXPECT_EQ(VexaSendStr(&com2, "S1000\nF650\n"), 1);
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 1, 100), 2);
    EXPECT_STREQ(line, "OK");
    EXPECT_EQ(VexaAsciiReadLine(&com2, line, sizeof line, 1, 50), VEXA_READ_TIMEOUT);
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    uint32_t period = 0;
    EXPECT_EQ(VexaSimGetSensorState(&period, nullptr, nullptr), 1);
    EXPECT_EQ(period, 1000u);
    // COM1's sensor has no replies.
    EXPECT_EQ(VexaSendStr(&com1, "ID?\r\n"), 1);
    ExpectCom1Silent();
}

TEST_F(SensorLink, EachComNumberReachesItsOwnSensor) {
    EXPECT_EQ(VexaSendStr(&com1, "S500\n"), 1);
    EXPECT_EQ(VexaSendStr(&com2, "S700\n"), 1);
    for (int card : {0, 1}) {
        ASSERT_EQ(VexaSimSelectCard(card), 1);
        uint32_t period = 0;
        EXPECT_EQ(VexaSimGetSensorState(&period, nullptr, nullptr), 1);
        EXPECT_EQ(period, card == 0 ? 500u : 700u);
        char received[8] = {};
        EXPECT_EQ(VexaSimSensorReceived(received, sizeof received), 5u);
        EXPECT_EQ(std::string(received, 5), card == 0 ? "S500\n" : "S700\n");
    }
    // Moved to another COM number, a sensor leaves its old one; no sensor, no sending.
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    ASSERT_EQ(VexaSimAttachSensor(12), 1);
    EXPECT_EQ(VexaSimSensorSend(12, "x", 1, 0), 1);
    VexaClosePort(&com2);
    EXPECT_EQ(VexaSimSensorSend(2, "x", 1, 0), 0);
    EXPECT_EQ(VexaSimSensorSend(0, "x", 1, 0), 0);
    EXPECT_EQ(VexaSimSensorSend(12, nullptr, 1, 0), 0);
    EXPECT_EQ(VexaSimSensorSend(12, nullptr, 0, 0), 1);
}

// A sensor attached to a COM number another card's sensor is on takes it: what is written there
// reaches the newcomer alone, and the other sensor has no port any more.
TEST_F(SensorLink, ASensorAttachedWhereAnotherIsTakesTheComNumber) {
    ASSERT_EQ(VexaSimSelectCard(1), 1);
    ASSERT_EQ(VexaSimAttachSensor(1), 1);  // card 1's sensor onto COM1, where card 0's was
    VexaClosePort(&com1);
    ASSERT_NE(VexaOpenPort(&com1, 9600, 1), 0);
    EXPECT_EQ(VexaSendStr(&com1, "S900\n"), 1);
    uint32_t period = 0;
    EXPECT_EQ(VexaSimGetSensorState(&period, nullptr, nullptr), 1);
    EXPECT_EQ(period, 900u) << "card 1's sensor got what was written to COM1";
    ASSERT_EQ(VexaSimSelectCard(0), 1);
    EXPECT_EQ(VexaSimGetSensorState(&period, nullptr, nullptr), 1);
    EXPECT_EQ(period, 200000u) << "card 0's sensor kept its power-on period";
    EXPECT_EQ(VexaSimSensorReceived(nullptr, 0), 0u);
    EXPECT_EQ(VexaSimSensorSend(2, "x", 1, 0), 0) << "card 1's sensor left COM2";
}

}  // namespace
