// The port functions of vexa.dll on real serial ports of the system's serial driver: under Wine,
// COM ports that run_serial_line.py has put behind pseudo-terminal pairs (VEXA_SERIAL_LINES:
// "<library's COM>:<far end's COM>,<...>", the first pair for the suite, the second for the
// line whose far end hangs up). The far end of each line is the other COM port of its pair,
// opened here with the system's own calls; bytes written at one end come out at the other.
//
// Nothing here races the reader with a fixed sleep: a test that wants bytes already queued
// waits until the port reports them queued (ArrivedAtThePort), and a late piece is written only
// once the reader has taken everything before it (the receive queue empty again). Every wait
// has a generous deadline, so that a loaded machine makes a test slower, never wrong.
//
// Where Wine's serial driver differs from Windows in a way these tests can see, the test says
// so and checks what holds on both.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vexa.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto kDeadline = 10s;  // for bytes to come through a line; never reached when it works
// A COM number that no device stands behind in the prefix (the runner makes sure of it).
constexpr int kNoDevice = 200;

struct Line {
    int library = 0;  // the COM number the library opens
    int farEnd = 0;   // the other end's
};

// The lines of VEXA_SERIAL_LINES, in its order.
std::vector<Line> Lines() {
    std::vector<Line> lines;
    const char *text = std::getenv("VEXA_SERIAL_LINES");
    if (text == nullptr) return lines;
    const char *p = text;
    while (*p != '\0') {
        char *end = nullptr;
        Line line;
        line.library = static_cast<int>(std::strtol(p, &end, 10));
        if (*end != ':') break;
        line.farEnd = static_cast<int>(std::strtol(end + 1, &end, 10));
        lines.push_back(line);
        if (*end != ',') break;
        p = end + 1;
    }
    return lines;
}

// The far end of a line: its COM port opened for plain blocking transfers, raw 8N1 without
// handshake; a read returns as soon as a byte has come (or after 200 ms).
class FarEnd {
public:
    explicit FarEnd(int com) {
        const std::string name = "\\\\.\\COM" + std::to_string(com);
        handle_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "the far end " << name << " does not open: error " << GetLastError();
            return;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle_, &dcb);
        dcb.BaudRate = CBR_115200;
        dcb.fBinary = 1;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        EXPECT_TRUE(SetCommState(handle_, &dcb)) << "error " << GetLastError();
        COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 200, 0, 5000};
        EXPECT_TRUE(SetCommTimeouts(handle_, &t));
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~FarEnd() { hangUp(); }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    void write(const std::string &bytes) {
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
        ASSERT_EQ(done, bytes.size());
    }
    // What the library sent: n bytes, or what came before the deadline.
    std::string read(std::size_t n, std::chrono::milliseconds within = kDeadline) {
        std::string got;
        const auto end = Clock::now() + within;
        while (got.size() < n && Clock::now() < end) {
            char buffer[256];
            DWORD done = 0;
            const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, n - got.size()));
            if (!ReadFile(handle_, buffer, want, &done, nullptr)) break;
            got.append(buffer, done);
        }
        return got;
    }
    // Everything that comes within the time given.
    std::string drain(std::chrono::milliseconds within) { return read(1 << 16, within); }
    void hangUp() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The bytes in the port's receive queue (ClearCommError, as the readers poll it); -1 when the
// port cannot be asked.
long Queued(const PortRecord &record) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(static_cast<HANDLE>(record.portHandle), &errors, &stat)) return -1;
    return static_cast<long>(stat.cbInQue);
}

// Waits until at least n bytes are queued at the library's end, so that a read that takes what
// has come finds them all.
void ArrivedAtThePort(const PortRecord &record, long n) {
    const auto end = Clock::now() + kDeadline;
    while (Queued(record) < n && Clock::now() < end) Sleep(1);
    ASSERT_GE(Queued(record), n) << "the bytes did not come through the line";
}

// Writes a late piece from the far end once the reader has taken what was queued before it.
std::thread LatePiece(const PortRecord &record, FarEnd &other, std::string piece) {
    return std::thread([&record, &other, piece] {
        const auto end = Clock::now() + kDeadline;
        while (Queued(record) != 0 && Clock::now() < end) Sleep(1);
        Sleep(50);  // the reader is polling an empty queue now: what follows is late for it
        other.write(piece);
    });
}

// Wine's ntdll has wine_get_version; Windows' has not.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<Line> lines = Lines();
        if (lines.size() < 2) GTEST_SKIP() << "no serial lines given (run through tests/serial_line/run_serial_line.py)";
        line_ = lines[0];
        hangUpLine_ = lines[1];
    }
    void TearDown() override { VexaClosePort(&record); }

    // Opens the library's end at the rate, and the far end.
    void Open(std::uint32_t rate = 115200) {
        far_ = std::make_unique<FarEnd>(line_.farEnd);
        ASSERT_NE(VexaOpenPort(&record, rate, line_.library), 0) << "COM" << line_.library << " at " << rate;
    }

    Line line_, hangUpLine_;
    PortRecord record{};
    std::unique_ptr<FarEnd> far_;
};

TEST_F(SerialLine, OpensAtEachRateWithItsLineSettingsAndTimeouts) {
    for (std::uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        record.flowControl = 0;  // written over by the open: no handshake whatever it held
        ASSERT_NE(VexaOpenPort(&record, rate, line_.library), 0);
        EXPECT_EQ(record.connected, 1);
        EXPECT_EQ(record.flowControl, 4);
        EXPECT_EQ(record.byteSize, 8);
        EXPECT_EQ(record.baudRate, 9600u) << "the record's own field keeps 9600";
        // The block as applied, over what the driver reported first.
        const VexaDCB &applied = record.commState;
        EXPECT_EQ(applied.BaudRate, rate);
        EXPECT_EQ(applied.fBinary, 1u);
        EXPECT_EQ(applied.fOutxCtsFlow | applied.fOutxDsrFlow | applied.fOutX | applied.fInX, 0u);
        EXPECT_EQ(applied.fDtrControl | applied.fRtsControl | applied.fDsrSensitivity, 0u);
        EXPECT_EQ(applied.fTXContinueOnXoff | applied.fErrorChar | applied.fNull | applied.fAbortOnError, 0u);
        EXPECT_EQ(applied.XonLim, 10);
        EXPECT_EQ(applied.XoffLim, 10);
        EXPECT_EQ(applied.ByteSize, 8);
        EXPECT_EQ(applied.Parity, 0);
        EXPECT_EQ(applied.StopBits, 0);
        EXPECT_EQ(applied.XonChar, 17);
        EXPECT_EQ(applied.XoffChar, 19);
        // The settings as the driver reports them from the line itself.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(static_cast<HANDLE>(record.portHandle), &dcb));
        EXPECT_EQ(dcb.BaudRate, rate);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        // Wine derives fDtrControl and fRtsControl from the line's flags, where a pseudo-terminal
        // has no modem lines: they are not read back here (Windows reports the DCB as applied).
        COMMTIMEOUTS t{};
        ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(record.portHandle), &t));
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
        EXPECT_EQ(Queued(record), 0) << "the open empties the receive queue";
        EXPECT_EQ(VexaClosePort(&record), 1);
        EXPECT_EQ(record.connected, 0);
    }
}

TEST_F(SerialLine, ClosedPortOpensAgainAndIsExclusiveWhileOpen) {
    Open();
    PortRecord other{};
    const std::int32_t second = VexaOpenPort(&other, 115200, line_.library);
    if (UnderWine()) {
        // Wine's serial driver does not keep a port to its first opener (Windows' does, and the
        // open asks for no sharing): the second open succeeds there. What holds on both: the
        // second record closes without disturbing the first.
        std::printf("note: under Wine a COM port opens twice; Windows refuses the second open\n");
        if (second != 0) {
            EXPECT_EQ(VexaClosePort(&other), 1);
        }
    } else {
        EXPECT_EQ(second, 0) << "no sharing while open";
        EXPECT_EQ(other.portHandle, VEXA_INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(VexaSendStr(&record, "first\n"), 1);
    EXPECT_EQ(far_->read(6), "first\n");
    EXPECT_EQ(VexaClosePort(&record), 1);
    EXPECT_EQ(VexaPurgePort(&record, VEXA_PURGE_RXCLEAR), 0) << "a closed port's handle is stale";
    ASSERT_NE(VexaOpenPort(&record, 57600, line_.library), 0) << "the close gave the port back";
    EXPECT_EQ(VexaSendStr(&record, "again\n"), 1);
    EXPECT_EQ(far_->read(6), "again\n");
}

TEST_F(SerialLine, PortsWithoutADeviceFailCleanly) {
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(VexaOpenPort(&record, 115200, kNoDevice), 0);
    EXPECT_EQ(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
    EXPECT_EQ(record.connected, 0x5A5A5A5A) << "nothing else of the record written";
    EXPECT_EQ(VexaOpenPort(&record, 115200, -1), 0);
    EXPECT_EQ(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
    record = PortRecord{};
}

TEST_F(SerialLine, PurgeDiscardsQueuedInput) {
    Open();
    far_->write("stale bytes");
    ArrivedAtThePort(record, 11);
    EXPECT_NE(VexaPurgePort(&record, VEXA_PURGE_RXABORT | VEXA_PURGE_RXCLEAR), 0);
    EXPECT_EQ(Queued(record), 0);
    far_->write("fresh");
    char buffer[8] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 5, 5000), 5);
    EXPECT_EQ(std::string(buffer, 5), "fresh");
}

TEST_F(SerialLine, WritesArriveAsSent) {
    Open();
    const std::string binary = "\x00\x11\x13\r\n\xff\x80"s;  // NUL, XON, XOFF, CR, LF, high bytes
    EXPECT_EQ(VexaWritePort(&record, binary.data(), static_cast<std::uint32_t>(binary.size())), 1);
    EXPECT_EQ(far_->read(binary.size()), binary) << "no byte changed, added or taken away";
    EXPECT_EQ(VexaSendStr(&record, "S1000\n"), 1);
    EXPECT_EQ(far_->read(6), "S1000\n") << "no terminator, no CR";
    const unsigned char bytes[] = {0xFF, 0x01, 0x80, 0x00, 0x7F};
    EXPECT_EQ(VexaSendBinary(&record, bytes, sizeof bytes), 0xFF + 0x01 + 0x80 + 0x7F);
    EXPECT_EQ(far_->read(sizeof bytes), std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    EXPECT_EQ(VexaSendBinary(&record, bytes, 0), 0);
    EXPECT_EQ(VexaWritePort(&record, bytes, 0), 1) << "a write of no bytes succeeds, and sends nothing";
    std::string block(3000, '\0');  // more than one write of the driver's at this rate
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    EXPECT_EQ(VexaWritePort(&record, block.data(), static_cast<std::uint32_t>(block.size())), 1);
    EXPECT_EQ(far_->read(block.size()), block);
    EXPECT_EQ(far_->drain(100ms), "") << "nothing more was sent";
}

TEST_F(SerialLine, ReadPortTakesWhatHasComeOrWaitsForTheRest) {
    Open();
    char buffer[16] = {};
    EXPECT_EQ(VexaReadPort(&record, buffer, 8, 0), 0) << "nothing has come";
    EXPECT_EQ(VexaReadPort(&record, buffer, 0, 1), 0) << "count 0";

    far_->write("abcdef");
    ArrivedAtThePort(record, 6);
    EXPECT_EQ(VexaReadPort(&record, buffer, 4, 0), 4);
    EXPECT_EQ(VexaReadPort(&record, buffer + 4, 8, 0), 2) << "what is left of it";
    EXPECT_EQ(std::string(buffer, 6), "abcdef");

    far_->write("0123456789ABCDE");
    ArrivedAtThePort(record, 15);
    EXPECT_EQ(VexaAsciiRead(&record, buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(Queued(record), 5) << "the rest stays queued";
    ASSERT_NE(VexaPurgePort(&record, VEXA_PURGE_RXCLEAR), 0);

    // 4 bytes, then 6 late: all 10 stored, the result the last chunk's size.
    far_->write("wxyz");
    ArrivedAtThePort(record, 4);
    std::thread late = LatePiece(record, *far_, "123456");
    std::memset(buffer, '.', sizeof buffer);
    EXPECT_EQ(VexaReadPort(&record, buffer, 10, 1), 6);
    late.join();
    EXPECT_EQ(std::string(buffer, 11), "wxyz123456.");

    // 4 bytes, then 9 late: the second read asks for the 6 missing, 3 stay queued.
    far_->write("WXYZ");
    ArrivedAtThePort(record, 4);
    late = LatePiece(record, *far_, "987654321");
    std::memset(buffer, '.', sizeof buffer);
    EXPECT_EQ(VexaReadPort(&record, buffer, 10, 1), 6);
    late.join();
    EXPECT_EQ(std::string(buffer, 11), "WXYZ987654.");
    ArrivedAtThePort(record, 3);
    EXPECT_EQ(VexaReadPort(&record, buffer, 8, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "321");
}

TEST_F(SerialLine, AsciiReadLineEndsAtTheLineFeed) {
    Open();
    struct Case {
        const char *name;
        std::string sent;
        std::uint32_t length;
        std::int32_t stripCr, result;
        std::string buffer;  // its first bytes afterwards (filled with '.' before)
    };
    const Case cases[] = {
        {"CR kept", "AB\r\n", 16, 0, 3, "AB\r\0."s},
        {"CR stripped", "AB\r\n", 16, 1, 2, "AB\0\0."s},
        {"CR inside, stripped", "A\rB\n", 16, 1, 2, "A\0B\0."s},
        {"a lone LF", "\n", 16, 0, 0, "\0."s},
        {"longer than the buffer", "abcdef\n", 4, 0, 4, "abcd."},
        {"its rest in the next call", "", 8, 0, 2, "ef\0."s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.sent.empty()) {
            far_->write(c.sent);
            ArrivedAtThePort(record, static_cast<long>(c.sent.size()));
        }
        std::string buffer(c.length + 1, '.');
        EXPECT_EQ(VexaAsciiReadLine(&record, buffer.data(), c.length, c.stripCr, 2000), c.result);
        EXPECT_EQ(buffer.substr(0, c.buffer.size()), c.buffer);
    }
    EXPECT_EQ(Queued(record), 0);
    char line[16] = {};
    EXPECT_EQ(VexaAsciiReadLine(&record, line, 0, 0, 2000), 0) << "length 0";

    // A line whose end comes late is waited for; the wait starts afresh at every byte.
    far_->write("OK");
    ArrivedAtThePort(record, 2);
    std::thread late = LatePiece(record, *far_, "\r\n");
    EXPECT_EQ(VexaAsciiReadLine(&record, line, sizeof line, 1, 5000), 2);
    late.join();
    EXPECT_EQ(std::string(line, 3), "OK\0"s);
}

TEST_F(SerialLine, BinaryReadBytesTakesAnExactCount) {
    Open();
    far_->write("\x01\x02\x03\x04\x05"s);
    ArrivedAtThePort(record, 5);
    char buffer[8] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 3, 1000), 3);
    EXPECT_EQ(std::string(buffer, 3), "\x01\x02\x03"s);
    EXPECT_EQ(Queued(record), 2) << "no more than the count taken";
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 0, 1000), 0);
    // Two queued, three late.
    std::thread late = LatePiece(record, *far_, "\x06\x07\x08"s);
    EXPECT_EQ(VexaBinaryReadBytes(&record, buffer, 5, 5000), 5);
    late.join();
    EXPECT_EQ(std::string(buffer, 5), "\x04\x05\x06\x07\x08"s);
}

// The time-outs of the byte-wise readers count only their 10 ms pauses: a call gives up no
// earlier than its time-out (the calls between the pauses only make it later).
TEST_F(SerialLine, ByteWiseReadersGiveUpAfterTheirTimeout) {
    Open();
    struct Case {
        const char *name;
        std::int32_t timeoutMs;
    };
    for (const Case &c : {Case{"line, 300 ms", 300}, Case{"line, none", 0}, Case{"bytes, 300 ms", 300},
                          Case{"bytes, negative", -5}}) {
        SCOPED_TRACE(c.name);
        char buffer[8] = {};
        const bool line = std::string(c.name).rfind("line", 0) == 0;
        const auto start = Clock::now();
        const std::int32_t result = line ? VexaAsciiReadLine(&record, buffer, sizeof buffer, 0, c.timeoutMs)
                                         : VexaBinaryReadBytes(&record, buffer, 2, c.timeoutMs);
        EXPECT_EQ(result, VEXA_READ_TIMEOUT);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(std::max(c.timeoutMs, 0)));
    }
    // A byte that came before the time-out leaves the line unfinished: still a time-out.
    far_->write("x");
    ArrivedAtThePort(record, 1);
    char buffer[8] = {};
    EXPECT_EQ(VexaAsciiReadLine(&record, buffer, sizeof buffer, 0, 100), VEXA_READ_TIMEOUT);
    EXPECT_EQ(buffer[0], 'x');
}

// The far end hangs up while a reader waits: the reader ends (a time-out, or at once when the
// port can no longer be polled), and the port still closes.
TEST_F(SerialLine, FarEndHangingUpDuringAReadEndsIt) {
    FarEnd other(hangUpLine_.farEnd);
    ASSERT_NE(VexaOpenPort(&record, 115200, hangUpLine_.library), 0);
    other.write("par");
    ArrivedAtThePort(record, 3);
    std::thread hangUp([&] {
        const auto end = Clock::now() + kDeadline;
        while (Queued(record) > 0 && Clock::now() < end) Sleep(1);
        Sleep(50);
        other.hangUp();
    });
    char line[16] = {};
    const auto start = Clock::now();
    EXPECT_EQ(VexaAsciiReadLine(&record, line, sizeof line, 0, 1500), VEXA_READ_TIMEOUT);
    hangUp.join();
    EXPECT_EQ(std::string(line, 3), "par");
    EXPECT_LT(Clock::now() - start, 60s) << "the reader came back";
    char bytes[4] = {};
    EXPECT_EQ(VexaBinaryReadBytes(&record, bytes, 4, 500), VEXA_READ_TIMEOUT);
    EXPECT_EQ(VexaReadPort(&record, bytes, 4, 0), 0);
    const std::int32_t wrote = VexaSendStr(&record, "anyone?\n");
    EXPECT_TRUE(wrote == 0 || wrote == 1) << "a write to a line with no far end ends too";
    EXPECT_EQ(VexaClosePort(&record), 1);
}

// The sensor's commands of a sample period, through a card opened on the card's driver, on the
// port given and on the card's default port.
TEST_F(SerialLine, SamplePeriodSendsTheSensorCommands) {
    Open();
    const int32_t card = VexaOpen(0, &record);
    if (card < 0) {
        const char *required = std::getenv("VEXA_REQUIRE_CARD_DEVICE");
        if (required != nullptr && *required != '\0' && *required != '0') FAIL() << "no card opens";
        GTEST_SKIP() << "no card opens (the card's test driver is not started: see tests/driver/README.md)";
    }
    const auto c = static_cast<uint32_t>(card);
    far_->write("queued before");  // purged by the call before its commands
    ArrivedAtThePort(record, 13);
    const auto start = Clock::now();
    EXPECT_EQ(VexaSetSamplePeriod(c, &record, 3, 1000), 1);
    EXPECT_GE(Clock::now() - start, 600ms) << "three pauses of 200 ms between the purge and the commands";
    EXPECT_EQ(Queued(record), 0) << "the purge emptied the receive queue";
    const std::string commands = "DA1T2X3S1000\nF3\n";
    EXPECT_EQ(far_->read(commands.size()), commands);
    EXPECT_EQ(VexaSetSamplePeriod(c, nullptr, -7, 25), 1);
    EXPECT_EQ(far_->read(15), "DA1T2X3S25\nF-7\n");
    EXPECT_EQ(far_->drain(100ms), "");
    EXPECT_EQ(VexaClose(c), 1);
}

}  // namespace
