// The port functions on the POSIX backend against an in-process serial device registered as a
// COM port: the device sees the line settings, DTR and the purges of an open and a close, the
// bytes written, and serves reads; it is opened exclusively, and its number wins over any tty.
// In-process COM devices come with the simulator.
#if defined(VEXA_SIMULATOR)
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/comm_device.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

// Runs the exported port functions against a fake device registered under one COM number, then
// checks what reached the fake. The fixture and the simulator's registry share the device, so a
// test can fill its input queue and inspect its log directly while the port functions drive it
// through the CommDevice interface. Data for a read has to be queued after the open, because
// opening purges the input. The last test needs no device and checks the parsing of COM names
// alone.
constexpr int kCom = 11;

// A device that records what the host did and answers from a queue the test fills.
class RecordingDevice : public vexa::host::CommDevice {
public:
    // Takes the whole block at once, so a write here is never partial and never waits; the
    // time-out is only recorded for the test to check.
    std::size_t write(const std::uint8_t *data, std::size_t size, std::uint32_t timeoutMs) override {
        std::lock_guard<std::mutex> g(m);
        received.append(reinterpret_cast<const char *>(data), size);
        writeTimeoutMs = timeoutMs;
        return size;
    }
    std::size_t queued() override {
        std::lock_guard<std::mutex> g(m);
        return input.size();
    }
    // Hands over at most what is queued and never blocks: with 3 bytes waiting and a size of 8 it
    // returns 3, and with none it returns 0.
    std::size_t read(std::uint8_t *buffer, std::size_t size) override {
        std::lock_guard<std::mutex> g(m);
        std::size_t n = 0;
        for (; n < size && !input.empty(); ++n) {
            buffer[n] = static_cast<std::uint8_t>(input.front());
            input.pop_front();
        }
        return n;
    }
    // Only the input queue can be emptied, as write() leaves nothing pending; received survives a
    // purge so that tests can still read it. Both flags set log "purge in out".
    void purge(bool in, bool out) override {
        std::lock_guard<std::mutex> g(m);
        if (in) input.clear();
        log.push_back(std::string("purge") + (in ? " in" : "") + (out ? " out" : ""));
    }
    bool setLineSettings(const VexaDCB &dcb) override {
        std::lock_guard<std::mutex> g(m);
        log.push_back("settings " + std::to_string(dcb.BaudRate));
        // The one rate the fake refuses. The attempt is already logged by then, but settings keeps
        // its previous value.
        if (dcb.BaudRate == 12345) return false;
        settings = dcb;
        return true;
    }
    bool setDtr(bool raised) override {
        std::lock_guard<std::mutex> g(m);
        log.push_back(raised ? "dtr on" : "dtr off");
        return true;
    }
    void send(const std::string &bytes) {
        std::lock_guard<std::mutex> g(m);
        input.insert(input.end(), bytes.begin(), bytes.end());
    }

    // Guards the fields below. It is not recursive, so no method that holds it may call another
    // that locks it.
    std::mutex m;
    std::string received;
    std::deque<char> input;
    std::vector<std::string> log;
    VexaDCB settings{};
    std::uint32_t writeTimeoutMs = 0;
};

class DevicePort : public ::testing::Test {
protected:
    void SetUp() override {
        VexaSimReset();
        VexaSimUseVirtualClock(1);  // the readers' pauses cost no time
        vexa::host::RegisterComDevice(kCom, device);
    }
    void TearDown() override {
        // Also runs after tests that closed the record themselves or closed it and opened another,
        // so the result is not checked. The port is closed before its device is unregistered.
        VexaClosePort(&record);
        vexa::host::UnregisterComDevice(kCom);
        VexaSimReset();
    }
    std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>();
    PortRecord record{};
};

using Lines = std::vector<std::string>;

TEST_F(DevicePort, OpenAppliesTheLineSettingsAndRaisesDtr) {
    ASSERT_EQ(VexaOpenPort(&record, 57600, kCom), 1);
    // The comparison is exact, so an extra, missing or reordered call fails it: one purge comes
    // before the settings and another after DTR is raised.
    EXPECT_EQ(device->log, (Lines{"purge in out", "settings 57600", "dtr on", "purge in out"}));
    EXPECT_EQ(device->settings.ByteSize, 8);
    EXPECT_EQ(device->settings.Parity, 0);
    EXPECT_EQ(device->settings.StopBits, 0);
    EXPECT_EQ(device->settings.fOutxCtsFlow + device->settings.fOutX + device->settings.fInX, 0u);
    EXPECT_EQ(record.commState.BaudRate, 57600u);
    EXPECT_EQ(record.connected, 1);
}

TEST_F(DevicePort, CloseLowersDtrAndPurges) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, kCom), 1);
    // Drops the entries logged by the open, leaving only those of the close to compare.
    device->log.clear();
    EXPECT_EQ(VexaClosePort(&record), 1);
    EXPECT_EQ(device->log, (Lines{"dtr off", "purge in out"}));
}

TEST_F(DevicePort, RefusedSettingsFailTheOpenAndFreeTheDevice) {
    EXPECT_EQ(VexaOpenPort(&record, 12345, kCom), 0);
    EXPECT_EQ(record.connected, 0);
    EXPECT_EQ(VexaOpenPort(&record, 9600, kCom), 1) << "the refused open gave the device back";
}

TEST_F(DevicePort, ReadsAndWritesReachTheDevice) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, kCom), 1);
    EXPECT_EQ(VexaSendStr(&record, "S1000\n"), 1);
    EXPECT_EQ(device->received, "S1000\n");
    EXPECT_EQ(device->writeTimeoutMs, 1000u);
    device->send("OK\r\nxyz");
    char line[16] = {};
    // The count leaves out the line end: "OK" gives 2, yet CR and LF are consumed too, so the next
    // read starts at "xyz".
    EXPECT_EQ(VexaAsciiReadLine(&record, line, sizeof line, 1, 100), 2);
    EXPECT_STREQ(line, "OK");
    char bytes[8] = {};
    EXPECT_EQ(VexaReadPort(&record, bytes, 8, 0), 3);
    EXPECT_EQ(std::string(bytes, 3), "xyz");
    EXPECT_EQ(VexaReadPort(&record, bytes, 8, 0), 0) << "nothing queued: the read completes at once, empty";
}

TEST_F(DevicePort, DeviceIsOpenedExclusively) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, kCom), 1);
    PortRecord other{};
    EXPECT_EQ(VexaOpenPort(&other, 9600, kCom), 0);
    EXPECT_EQ(other.portHandle, VEXA_INVALID_HANDLE_VALUE);
    VexaClosePort(&record);
    EXPECT_EQ(VexaOpenPort(&other, 9600, kCom), 1);
    // TearDown closes only the fixture's record, so this one must be closed here.
    VexaClosePort(&other);
}

TEST_F(DevicePort, RegisteredDeviceWinsOverAMappedTty) {
    VexaSimMapComPort(kCom, "/dev/null");
    EXPECT_EQ(VexaOpenPort(&record, 9600, kCom), 1);
    VexaSimMapComPort(kCom, nullptr);
}

TEST_F(DevicePort, ClosedRecordEndsTheReaders) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, kCom), 1);
    VexaClosePort(&record);
    char buffer[4];
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 4), VEXA_READ_TIMEOUT);
    // The virtual clock would show any pause between polls, so 0 means the reader gave up without
    // waiting.
    EXPECT_EQ(VexaSimElapsedMs(), 0u) << "no poll pause";
}

TEST(ComName, NumbersOfComNames) {
    int n = 0;
    EXPECT_TRUE(vexa::host::ParseComName("COM3", &n));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(vexa::host::ParseComName("\\\\.\\COM12", &n));
    EXPECT_EQ(n, 12);
    // The number covers the full signed 32-bit range: this is its lowest value, while 2147483648
    // below is one past the highest and is refused.
    EXPECT_TRUE(vexa::host::ParseComName("COM-2147483648", &n));
    EXPECT_EQ(n, INT32_MIN);
    for (const char *bad : {"COM", "COM2147483648", "COM3x", "com3", "LPT1", "COM 3", ""})
        EXPECT_FALSE(vexa::host::ParseComName(bad, &n)) << bad;
}

}  // namespace

#endif  // defined(VEXA_SIMULATOR)
