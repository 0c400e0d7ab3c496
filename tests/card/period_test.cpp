// The sample period's card side: on card model 1 the dividers reach the card's registers and
// its range divider request; on model 0 the card receives nothing. Where the build puts an
// in-process device behind a COM port (the simulator builds), the sensor's end of the link is
// one that takes every byte; elsewhere the port record is never opened, so the purge and the
// sends fail, which the sample period does not examine, and only the card's side is checked.
#include <memory>
#include <string>

#include "card/card_fixture.h"
#include "host/comm_device.h"

namespace {

using vexa::test::CardTest;
using vexa::test::Device;
using vexa::test::LoggedRequest;

constexpr int kSensorCom = 23;

// A sensor that takes every command and answers nothing.
class SilentSensor final : public vexa::host::CommDevice {
public:
    std::string received;
    std::size_t write(const std::uint8_t *data, std::size_t size, std::uint32_t) override {
        received.append(reinterpret_cast<const char *>(data), size);
        return size;
    }
    std::size_t queued() override { return 0; }
    std::size_t read(std::uint8_t *, std::size_t) override { return 0; }
    void purge(bool, bool) override {}
    bool setLineSettings(const VexaDCB &) override { return true; }
    bool setDtr(bool) override { return true; }
};

class SamplePeriod : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
#if defined(VEXA_SIMULATOR)
        vexa::host::RegisterComDevice(kSensorCom, sensor);
        ASSERT_NE(VexaOpenPort(&port, 9600, kSensorCom), 0);
        portOpen = true;
#endif
    }
    void TearDown() override {
        if (portOpen) {
            VexaClosePort(&port);
            vexa::host::UnregisterComDevice(kSensorCom);
        }
        CardTest::TearDown();
    }
    void ExpectReceived(const std::string &text) {
        if (portOpen) {
            EXPECT_EQ(sensor->received, text);
        }
    }
    uint32_t Open(uint16_t firmwareWord) {
        EXPECT_TRUE(Device().setFirmwareWord(firmwareWord));
        const int32_t card = VexaOpen(0, &port);
        EXPECT_GE(card, 0);
        NewRequests();
        return static_cast<uint32_t>(card);
    }
    std::shared_ptr<SilentSensor> sensor = std::make_shared<SilentSensor>();
    PortRecord port{};
    bool portOpen = false;
};

TEST_F(SamplePeriod, CardModel1HoldsTheDividersOfThePeriod) {
    struct Case {
        uint32_t period;
        uint16_t low, high, range;
    };
    const uint32_t card = Open(1);
    for (const Case &c : {Case{5, 200, 0, 10}, Case{321, 12840, 0, 640}, Case{322, 12880, 0, 1280},
                          Case{9999999, 0x83D8, 0x17D7, 1280}}) {
        SCOPED_TRACE(c.period);
        const uint64_t before = Paused();
        EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, c.period), 1);
        ExpectPaused(before, 600);
        EXPECT_EQ(Register(5), c.low);
        EXPECT_EQ(Register(7), c.high);
        const std::vector<LoggedRequest> sent = NewRequests();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].code, IOCTL_WRITE_WORD);
        EXPECT_EQ(sent[1].code, IOCTL_WRITE_WORD);
        EXPECT_EQ(sent[2],
                  (LoggedRequest{
                      IOCTL_SET_RANGE_DIV, 2, {static_cast<uint8_t>(c.range), static_cast<uint8_t>(c.range >> 8)}, 0}));
    }
    ExpectReceived("DA1T2X3S5\nF650\nDA1T2X3S321\nF650\nDA1T2X3S322\nF650\nDA1T2X3S9999999\nF650\n");
}

TEST_F(SamplePeriod, CardModel0ReceivesNothingAndAPeriodOutOfRangeReachesNoOne) {
    uint32_t card = Open(0);
    EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, 1000), 1);
    EXPECT_TRUE(NewRequests().empty());
    ExpectReceived("DA1T2X3S1000\nF650\n");
    EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, 19), 0);
    VexaClose(card);
    card = Open(1);
    sensor->received.clear();
    EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, 4), 0);
    EXPECT_TRUE(NewRequests().empty());
    ExpectReceived("");
}

TEST_F(SamplePeriod, AFailedDividerWriteFailsTheCallAndSkipsTheRangeDivider) {
    const uint32_t card = Open(1);
    ASSERT_TRUE(Device().failRequest(IOCTL_WRITE_WORD, 1, 1));  // register 7
    EXPECT_EQ(VexaSetSamplePeriod(card, nullptr, 650, 1000), 0);
    const std::vector<LoggedRequest> sent = NewRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].input[0], 7);
    int32_t code = 0;
    EXPECT_EQ(VexaGetResolution(card, 1000, 650, &code), 1);
    EXPECT_EQ(code, 128);
}

}  // namespace
