// The port functions on the POSIX backend against a real pseudo-terminal put behind a COM
// number: the termios the open leaves, raw bytes both ways, reads that complete at once,
// exclusive opens, refused rates. Skipped where no pseudo-terminal can be made. Real time: the
// readers' 10 ms pauses are really slept here.
// Pseudo-terminals are POSIX only; the simulator API maps one behind a COM number.
#if !defined(_WIN32) && defined(VEXA_SIMULATOR)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "far_end_reads.h"
#include "host/host.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

constexpr int kCom = 21;

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        VexaSimReset();  // the card's clock is real: the pty's bytes arrive in real time
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
        path = name;
        ASSERT_EQ(VexaSimMapComPort(kCom, path.c_str()), 1);
    }
    void TearDown() override {
        VexaClosePort(&record);
        VexaSimMapComPort(kCom, nullptr);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Bytes the library sent, as the far end reads them (waits up to a second for n bytes).
    std::string FarEndReads(std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[64];
            const ssize_t r = read(master, buffer, sizeof buffer);
            if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Waits up to a second for n bytes to have come through the line (the terminal layer passes
    // them on a moment after the far end's write), so that a read that takes what has come
    // finds them all.
    void ArrivedAtThePort(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int queued = 0;
        while (ioctl(slave, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) < n &&
               std::chrono::steady_clock::now() < deadline)
            poll(nullptr, 0, 1);
    }
    void FarEndWrites(const std::string &bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int master = -1;
    int slave = -1;
    std::string path;
    PortRecord record{};
};

TEST_F(PtyPort, OpenLeavesARawLineAtTheRate) {
    ASSERT_NE(VexaOpenPort(&record, 115200, kCom), 0);
    EXPECT_EQ(record.connected, 1);
    EXPECT_EQ(record.commState.BaudRate, 115200u);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(PtyPort, BytesPassUnchangedBothWays) {
    ASSERT_NE(VexaOpenPort(&record, 9600, kCom), 0);
    EXPECT_EQ(VexaSendStr(&record, "S1000\n"), 1);
    EXPECT_EQ(FarEndReads(6), "S1000\n") << "no CR added";
    FarEndWrites("AB\r\nrest");
    char line[16] = {};
    EXPECT_EQ(VexaAsciiReadLine(&record, line, sizeof line, 0, 2000), 3) << "the CR arrives as sent";
    EXPECT_EQ(std::string(line, 4), std::string("AB\r\0", 4));
    char rest[4] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&record, rest, 4, 2000), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");
}

// The readers' answers that the simulated sensor's side gives too (sim_sensor_link_test.cpp).
TEST_F(PtyPort, ReadersGiveWhatTheFarEndSent) {
    for (const vexa::test::FarEndCase &c : vexa::test::FarEndCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(VexaOpenPort(&record, 9600, kCom), 0);
        if (!c.sent.empty()) FarEndWrites(c.sent);
        ArrivedAtThePort(c.sent.size());
        for (const vexa::test::ReadCall &call : c.calls) vexa::test::CheckRead(record, call);
        VexaClosePort(&record);
    }
}

TEST_F(PtyPort, ReadCompletesAtOnceWithWhatHasArrived) {
    ASSERT_NE(VexaOpenPort(&record, 9600, kCom), 0);
    char buffer[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VexaReadPort(&record, buffer, 8, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    std::uint32_t done = 99;
    EXPECT_NE(vexa::host::Platform().readFile(record.portHandle, buffer, 8, &done, &record.readOverlapped), 0);
    EXPECT_EQ(done, 0u);
    FarEndWrites("xyz");
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST_F(PtyPort, PortIsOpenedExclusively) {
    ASSERT_NE(VexaOpenPort(&record, 9600, kCom), 0);
    PortRecord other{};
    EXPECT_EQ(VexaOpenPort(&other, 9600, kCom), 0);
    EXPECT_EQ(other.portHandle, VEXA_INVALID_HANDLE_VALUE);
    EXPECT_EQ(VexaClosePort(&record), 1);
    EXPECT_NE(VexaOpenPort(&other, 9600, kCom), 0) << "the close gave the line back";
    VexaClosePort(&other);
}

TEST_F(PtyPort, RateTheLineCannotRunIsRefused) {
    EXPECT_EQ(VexaOpenPort(&record, 12345, kCom), 0);
    EXPECT_EQ(record.connected, 0);
    EXPECT_NE(VexaOpenPort(&record, 9600, kCom), 0) << "the refused open closed the line";
}

TEST_F(PtyPort, LineWithoutModemControlStillOpens) {
    ASSERT_NE(VexaOpenPort(&record, 9600, kCom), 0);
    // A pseudo-terminal has no DTR line: raising it fails, which the open does not examine.
    vexa::host::Host &h = vexa::host::Platform();
    EXPECT_EQ(h.escapeCommFunction(record.portHandle, vexa::host::kSetDtr), 0);
    EXPECT_EQ(h.getLastError(), 1u);
}

TEST_F(PtyPort, PathsThatAreNoSerialLineAreNotOpened) {
    VexaSimMapComPort(kCom, "/dev/null");
    EXPECT_EQ(VexaOpenPort(&record, 9600, kCom), 0);
    VexaSimMapComPort(kCom, "/nonexistent/tty");
    EXPECT_EQ(VexaOpenPort(&record, 9600, kCom), 0);
    EXPECT_EQ(VexaOpenPort(&record, 9600, 0), 0) << "COM0 has no default tty";
    EXPECT_EQ(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
}

}  // namespace

#endif
