// Serial ports and events of the Win32 backend (the rest of Win32Host: win32_host.cpp): the
// overlapped serial calls themselves, with
// VexaDCB and VexaOverlapped passed as the DCB and OVERLAPPED they mirror.
//
// Names: a plain "COM<n>" is opened as "\\.\COM<n>", the same device in the namespace that
// reaches every COM number (the plain form reaches only COM1 to COM9); other names are opened
// as given.
//
// An in-process device registered under the COM number (the simulated sensor,
// host/comm_device.h) is opened in place of the system port. Its handle is a real,
// never signalled event, so that its value is unique among the process's handles; the calls
// on it go to a DevicePort, and closeComm gives it back.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <map>
#include <memory>
#include <mutex>

#include "host/comm_device.h"
#include "host/win32_host.h"

// The library's mirrors have the system's layout: the casts below pass them as they are.
static_assert(sizeof(VexaDCB) == sizeof(DCB), "DCB size");
static_assert(offsetof(VexaDCB, BaudRate) == offsetof(DCB, BaudRate), "DCB.BaudRate");
static_assert(offsetof(VexaDCB, wReserved) == offsetof(DCB, wReserved), "DCB bit fields");
static_assert(offsetof(VexaDCB, XonLim) == offsetof(DCB, XonLim), "DCB.XonLim");
static_assert(offsetof(VexaDCB, XoffLim) == offsetof(DCB, XoffLim), "DCB.XoffLim");
static_assert(offsetof(VexaDCB, ByteSize) == offsetof(DCB, ByteSize), "DCB.ByteSize");
static_assert(offsetof(VexaDCB, Parity) == offsetof(DCB, Parity), "DCB.Parity");
static_assert(offsetof(VexaDCB, StopBits) == offsetof(DCB, StopBits), "DCB.StopBits");
static_assert(offsetof(VexaDCB, XonChar) == offsetof(DCB, XonChar), "DCB.XonChar");
static_assert(offsetof(VexaDCB, XoffChar) == offsetof(DCB, XoffChar), "DCB.XoffChar");
static_assert(offsetof(VexaDCB, EvtChar) == offsetof(DCB, EvtChar), "DCB.EvtChar");
static_assert(offsetof(VexaDCB, wReserved1) == offsetof(DCB, wReserved1), "DCB.wReserved1");
static_assert(sizeof(VexaOverlapped) == sizeof(OVERLAPPED), "OVERLAPPED size");
static_assert(offsetof(VexaOverlapped, Internal) == offsetof(OVERLAPPED, Internal), "OVERLAPPED.Internal");
static_assert(offsetof(VexaOverlapped, InternalHigh) == offsetof(OVERLAPPED, InternalHigh), "OVERLAPPED.InternalHigh");
static_assert(offsetof(VexaOverlapped, Offset) == offsetof(OVERLAPPED, Offset), "OVERLAPPED.Offset");
static_assert(offsetof(VexaOverlapped, OffsetHigh) == offsetof(OVERLAPPED, OffsetHigh), "OVERLAPPED.OffsetHigh");
static_assert(offsetof(VexaOverlapped, hEvent) == offsetof(OVERLAPPED, hEvent), "OVERLAPPED.hEvent");
static_assert(sizeof(vexa::host::Handle) == sizeof(HANDLE), "HANDLE");

namespace vexa::host {

namespace {

OVERLAPPED *Os(VexaOverlapped *o) { return reinterpret_cast<OVERLAPPED *>(o); }

// The bit fields are checked by value, since offsetof cannot reach them.
bool SameBitFields() {
    DCB d{};
    d.fAbortOnError = 1;
    d.fRtsControl = 2;
    d.fDtrControl = 1;
    d.fInX = 1;
    VexaDCB v{};
    v.fAbortOnError = 1;
    v.fRtsControl = 2;
    v.fDtrControl = 1;
    v.fInX = 1;
    return std::memcmp(&d, &v, sizeof d) == 0;
}
const bool kBitFieldsAgree = SameBitFields();

class DevicePorts {
public:
    // The device under the name's COM number, opened; kInvalidHandle with the error set when it
    // is busy or no handle can be made; null when no device is registered there.
    Handle open(const char *name) {
        int number = 0;
        if (!ParseComName(name, &number)) return nullptr;
        bool busy = false;
        std::shared_ptr<CommDevice> device = ClaimComDevice(number, &busy);
        if (busy) {
            SetLastError(ERROR_ACCESS_DENIED);
            return kInvalidHandle;
        }
        if (!device) return nullptr;
        auto port = std::make_shared<DevicePort>(std::move(device), true, DefaultDcb(9600));
        HANDLE token = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (token == nullptr) return kInvalidHandle;  // port gives the device back
        std::lock_guard<std::mutex> g(m_);
        ports_[token] = std::move(port);
        return token;
    }
    std::shared_ptr<DevicePort> find(Handle h) {
        std::lock_guard<std::mutex> g(m_);
        auto it = ports_.find(h);
        return it == ports_.end() ? nullptr : it->second;
    }
    bool close(Handle h) {
        std::shared_ptr<DevicePort> gone;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = ports_.find(h);
            if (it == ports_.end()) return false;
            gone = std::move(it->second);
            ports_.erase(it);
        }
        CloseHandle(h);
        return true;
    }

private:
    std::mutex m_;
    std::map<Handle, std::shared_ptr<DevicePort>> ports_;
};

DevicePorts &OpenPorts() {
    static DevicePorts *ports = new DevicePorts;  // never destroyed: other threads may use it until exit
    return *ports;
}

// Runs call on the device port of h, leaving its result (and its error for GetLastError);
// false when h is no device port. VEXA_ON_DEVICE returns that result from the calling function.
template <typename Call>
bool OnDevice(Handle h, int &result, Call &&call) {
    std::shared_ptr<DevicePort> p = OpenPorts().find(h);
    if (!p) return false;
    std::uint32_t error = 0;
    result = call(*p, &error);
    if (result == 0) SetLastError(error);
    return true;
}
#define VEXA_ON_DEVICE(h, call)                                                     \
    do {                                                                            \
        int result_ = 0;                                                            \
        if (OnDevice(h, result_, [&](DevicePort &p, std::uint32_t *e) {             \
                (void)p, (void)e;                                                   \
                return call;                                                        \
            }))                                                                     \
            return result_;                                                         \
    } while (0)

}  // namespace

Handle Win32Host::openComm(const char *name) {
    if (name == nullptr || !kBitFieldsAgree) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidHandle;
    }
    if (Handle h = OpenPorts().open(name)) return h;
    if (SystemPortsOnlyWhenMapped()) {  // nothing is mapped here: no system port is reached
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    std::string path = name;
    if (path.rfind("COM", 0) == 0) path = "\\\\.\\" + path;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

bool Win32Host::closeDevicePort(Handle h) { return OpenPorts().close(h); }

int Win32Host::setCommMask(Handle port, std::uint32_t mask) {
    VEXA_ON_DEVICE(port, 1);
    return SetCommMask(port, mask);
}

int Win32Host::setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue) {
    VEXA_ON_DEVICE(port, 1);
    return SetupComm(port, inQueue, outQueue);
}

int Win32Host::purgeComm(Handle port, std::uint32_t flags) {
    VEXA_ON_DEVICE(port, p.purgeComm(flags, e));
    return PurgeComm(port, flags);
}

int Win32Host::setCommTimeouts(Handle port, const CommTimeouts &timeouts) {
    VEXA_ON_DEVICE(port, p.setCommTimeouts(timeouts));
    COMMTIMEOUTS t{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                   timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                   timeouts.WriteTotalTimeoutConstant};
    return SetCommTimeouts(port, &t);
}

int Win32Host::getCommState(Handle port, VexaDCB *dcb) {
    VEXA_ON_DEVICE(port, p.getCommState(dcb, e));
    if (dcb == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    dcb->DCBlength = sizeof(DCB);  // the system wants its length set before it fills the block
    return GetCommState(port, reinterpret_cast<DCB *>(dcb));
}

int Win32Host::setCommState(Handle port, const VexaDCB *dcb) {
    VEXA_ON_DEVICE(port, p.setCommState(dcb, e));
    if (dcb == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DCB copy;
    std::memcpy(&copy, dcb, sizeof copy);
    return SetCommState(port, &copy);
}

int Win32Host::escapeCommFunction(Handle port, std::uint32_t function) {
    VEXA_ON_DEVICE(port, p.escapeCommFunction(function, e));
    return EscapeCommFunction(port, function);
}

int Win32Host::clearCommError(Handle port, std::uint32_t *errors, CommStatus *status) {
    VEXA_ON_DEVICE(port, p.clearCommError(errors, status));
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(port, &flags, &stat)) return 0;
    if (errors != nullptr) *errors = flags;
    if (status != nullptr) *status = CommStatus{stat.cbInQue, stat.cbOutQue};
    return 1;
}

int Win32Host::readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                        VexaOverlapped *overlapped) {
    VEXA_ON_DEVICE(port, p.readFile(buffer, size, done, overlapped, e));
    DWORD n = 0;
    const BOOL ok = ReadFile(port, buffer, size, &n, Os(overlapped));
    if (done != nullptr) *done = n;
    return ok;
}

int Win32Host::writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                         VexaOverlapped *overlapped) {
    VEXA_ON_DEVICE(port, p.writeFile(data, size, done, overlapped, e));
    DWORD n = 0;
    const BOOL ok = WriteFile(port, data, size, &n, Os(overlapped));
    if (done != nullptr) *done = n;
    return ok;
}

int Win32Host::getOverlappedResult(Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait) {
    VEXA_ON_DEVICE(port, p.getOverlappedResult(overlapped, done, e));
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(port, Os(overlapped), &n, wait != 0 ? TRUE : FALSE);
    if (done != nullptr) *done = n;
    return ok;
}

int Win32Host::cancelIo(Handle port) {
    VEXA_ON_DEVICE(port, 1);
    return CancelIo(port);
}

Handle Win32Host::createEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// COM numbers are the system's own: no other port is put behind one.
bool MapComPort(int, const char *) { return false; }

}  // namespace vexa::host
