// Serial ports and events of the POSIX backend (the rest of PosixHost: posix_host.cpp).
//
// A port is either an in-process device registered under its COM number (host/comm_device.h),
// or a tty: COM<n> is /dev/ttyS<n-1> unless MapComPort put another path behind it (or, with
// the simulator, only a path MapComPort put there: host/comm_device.h). A tty
// is opened non-blocking and locked with flock, so that it is opened exclusively as a Win32 port
// is (also against the same process, and for root, whom TIOCEXCL does not stop); the library's
// DCB is mapped onto termios in raw mode. Both kinds are served by one DevicePort, so reads
// complete at once with what has arrived and no transfer is ever pending (see DevicePort). The
// events exist as handles only: nothing waits on them, since nothing is ever pending.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/comm_device.h"
#include "host/posix_handles.h"
#include "host/posix_host.h"

namespace vexa::host::posix {

namespace {

struct Speed {
    std::uint32_t rate;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(std::uint32_t rate, speed_t *code) {
    for (const Speed &s : kSpeeds) {
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

std::uint32_t SpeedRate(speed_t code) {
    for (const Speed &s : kSpeeds)
        if (s.code == code) return s.rate;
    return 9600;
}

// A tty as a serial device. Owns the descriptor, and with it the flock that makes the open
// exclusive.
class TtyDevice : public CommDevice {
public:
    explicit TtyDevice(int fd) : fd_(fd) {}
    ~TtyDevice() override {
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }

    std::size_t write(const std::uint8_t *data, std::size_t size, std::uint32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t taken = 0;
        while (taken < size) {
            const ssize_t n = ::write(fd_, data + taken, size - taken);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            int waitMs = -1;
            if (timeoutMs != 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                waitMs = static_cast<int>(left.count());
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) break;
        }
        return taken;
    }

    std::size_t queued() override {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    std::size_t read(std::uint8_t *buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;  // EAGAIN: nothing has arrived; EIO: the line is gone
        }
    }

    void purge(bool input, bool output) override {
        if (input && output)
            tcflush(fd_, TCIOFLUSH);
        else if (input)
            tcflush(fd_, TCIFLUSH);
        else if (output)
            tcflush(fd_, TCOFLUSH);
    }

    bool setLineSettings(const VexaDCB &dcb) override {
        termios t{};
        speed_t speed = B0;
        if (tcgetattr(fd_, &t) != 0 || !SpeedCode(dcb.BaudRate, &speed)) return false;
        cfmakeraw(&t);  // no echo, no line editing, no CR/LF translation: bytes pass as sent
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        switch (dcb.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return false;
        }
        switch (dcb.Parity) {
        case 0: break;                                   // NOPARITY
        case 1: t.c_cflag |= PARENB | PARODD; break;     // ODDPARITY
        case 2: t.c_cflag |= PARENB; break;              // EVENPARITY
        default: return false;                           // mark and space are not offered
        }
        switch (dcb.StopBits) {
        case 0: break;                    // ONESTOPBIT
        case 2: t.c_cflag |= CSTOPB; break;  // TWOSTOPBITS
        default: return false;            // 1.5 stop bits are not offered
        }
        if (dcb.fOutxCtsFlow || dcb.fRtsControl == 2) t.c_cflag |= CRTSCTS;  // DSR flow has no termios form
        if (dcb.fParity) t.c_iflag |= INPCK;
        if (dcb.fOutX) t.c_iflag |= IXON;
        if (dcb.fInX) t.c_iflag |= IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
        // The lines the DCB drives: disabled lowers, enabled (or handshake) raises. A tty without
        // modem lines (a pseudo-terminal) takes the settings all the same.
        setLine(TIOCM_DTR, dcb.fDtrControl != 0);
        if (dcb.fRtsControl != 2) setLine(TIOCM_RTS, dcb.fRtsControl == 1);
        return true;
    }

    bool setDtr(bool raised) override { return setLine(TIOCM_DTR, raised); }

    std::uint32_t rate() const {
        termios t{};
        return tcgetattr(fd_, &t) == 0 ? SpeedRate(cfgetospeed(&t)) : 9600;
    }

private:
    bool setLine(int line, bool raised) { return ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line) == 0; }

    int fd_;
};

// One open port in the handle table.
class PortObject : public Object {
public:
    template <typename... Args>
    explicit PortObject(Args &&...args) : port(std::forward<Args>(args)...) {}
    DevicePort port;
};

class EventObject : public Object {};

std::mutex mappingMutex;
std::map<int, std::string> mappedPaths;  // COM number -> tty path, from MapComPort

// The tty path of COM<number>: the mapped one, else /dev/ttyS<number-1> (unless only mapped
// ports are reached); empty for none.
std::string TtyPath(int number) {
    {
        std::lock_guard<std::mutex> g(mappingMutex);
        auto it = mappedPaths.find(number);
        if (it != mappedPaths.end()) return it->second;
    }
    if (number < 1 || SystemPortsOnlyWhenMapped()) return std::string();
    return "/dev/ttyS" + std::to_string(number - 1);
}

Handle Register(std::shared_ptr<PortObject> port) {
    const Handle h = AddObject(std::move(port));
    if (h != 0) return h;
    SetLastError(kErrorNotEnoughMemory);
    return kInvalidHandle;
}

Handle OpenTty(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES || errno == EBUSY || errno == EPERM ? kErrorAccessDenied : kErrorFileNotFound);
        return kInvalidHandle;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {  // not a serial line
        close(fd);
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // open already, here or in another process
        close(fd);
        SetLastError(kErrorAccessDenied);
        return kInvalidHandle;
    }
    ioctl(fd, TIOCEXCL);  // keeps other programs off as well (those without root)
    auto tty = std::make_shared<TtyDevice>(fd);
    const VexaDCB dcb = DefaultDcb(tty->rate());
    return Register(std::make_shared<PortObject>(std::move(tty), false, dcb));
}

// Runs call(port, &error) on the port of a handle; ERROR_INVALID_HANDLE when it is none.
template <typename Call>
int OnPort(Handle h, Call &&call) {
    std::shared_ptr<PortObject> p = Find<PortObject>(h);
    if (!p) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    std::uint32_t error = 0;
    const int result = call(p->port, &error);
    if (result == 0) SetLastError(error);
    return result;
}

}  // namespace

}  // namespace vexa::host::posix

namespace vexa::host {

using namespace posix;

Handle PosixHost::openComm(const char *name) {
    int number = 0;
    if (!ParseComName(name, &number)) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    bool busy = false;
    if (std::shared_ptr<CommDevice> device = ClaimComDevice(number, &busy))
        return Register(std::make_shared<PortObject>(std::move(device), true, DefaultDcb(9600)));
    if (busy) {
        SetLastError(kErrorAccessDenied);
        return kInvalidHandle;
    }
    const std::string path = TtyPath(number);
    if (path.empty()) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    return OpenTty(path);
}

int PosixHost::setCommMask(Handle port, std::uint32_t) {
    return OnPort(port, [](DevicePort &, std::uint32_t *) { return 1; });
}
int PosixHost::setupComm(Handle port, std::uint32_t, std::uint32_t) {
    return OnPort(port, [](DevicePort &, std::uint32_t *) { return 1; });
}
int PosixHost::purgeComm(Handle port, std::uint32_t flags) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.purgeComm(flags, e); });
}
int PosixHost::setCommTimeouts(Handle port, const CommTimeouts &timeouts) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *) { return p.setCommTimeouts(timeouts); });
}
int PosixHost::getCommState(Handle port, VexaDCB *dcb) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.getCommState(dcb, e); });
}
int PosixHost::setCommState(Handle port, const VexaDCB *dcb) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.setCommState(dcb, e); });
}
int PosixHost::escapeCommFunction(Handle port, std::uint32_t function) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.escapeCommFunction(function, e); });
}
int PosixHost::clearCommError(Handle port, std::uint32_t *errors, CommStatus *status) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *) { return p.clearCommError(errors, status); });
}
int PosixHost::readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                        VexaOverlapped *overlapped) {
    if (done != nullptr) *done = 0;
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.readFile(buffer, size, done, overlapped, e); });
}
int PosixHost::writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                         VexaOverlapped *overlapped) {
    if (done != nullptr) *done = 0;
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.writeFile(data, size, done, overlapped, e); });
}
int PosixHost::getOverlappedResult(Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int) {
    return OnPort(port, [&](DevicePort &p, std::uint32_t *e) { return p.getOverlappedResult(overlapped, done, e); });
}
int PosixHost::cancelIo(Handle port) {
    return OnPort(port, [](DevicePort &, std::uint32_t *) { return 1; });
}

Handle PosixHost::createEvent() {
    const Handle h = AddObject(std::make_shared<EventObject>());
    if (h == 0) SetLastError(kErrorNotEnoughMemory);
    return h;
}

bool MapComPort(int number, const char *path) {
    std::lock_guard<std::mutex> g(mappingMutex);
    if (path == nullptr || *path == '\0')
        mappedPaths.erase(number);
    else
        mappedPaths[number] = path;
    return true;
}

}  // namespace vexa::host
