// The registry of in-process serial devices, shared by every backend.
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "host/comm_device.h"

namespace vexa::host {

namespace {

// Keeps a process-wide table of serial devices by COM number and answers a port's serial calls on
// a claimed one. ClaimComDevice marks a device as open and shares ownership of it; a DevicePort
// then forwards transfers to it, keeps the applied DCB and time-outs itself, and ends the claim in
// its destructor. Claims are kept by device address, not by number, so one device registered under
// two numbers still opens only once, and replacing a number's entry leaves the old device's claim
// in place.
struct Registry {
    std::mutex m;
    std::map<int, std::shared_ptr<CommDevice>> devices;
    std::set<const CommDevice *> open;  // devices a handle holds now
};

Registry &ComDevices() {
    static Registry r;
    return r;
}

}  // namespace

void RegisterComDevice(int number, std::shared_ptr<CommDevice> device) {
    Registry &r = ComDevices();
    std::lock_guard<std::mutex> g(r.m);
    if (device)
        r.devices[number] = std::move(device);
    else
        r.devices.erase(number);
}

void UnregisterComDevice(int number) { RegisterComDevice(number, nullptr); }

namespace {

std::atomic<bool> gMappedOnly{false};

}  // namespace

// One-way switch: nothing resets the flag, so it holds for the rest of the process.
void ReachSystemPortsOnlyWhenMapped() { gMappedOnly = true; }
bool SystemPortsOnlyWhenMapped() { return gMappedOnly; }

// Case-sensitive, and *number is written only on success. "COM12" gives 12 and "COM-1" gives -1.
bool ParseComName(const char *name, int *number) {
    if (name == nullptr || number == nullptr) return false;
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (std::strncmp(name, "COM", 3) != 0) return false;
    const char *first = name + 3;
    const char *last = first + std::strlen(first);
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // Requiring end == last refuses trailing text such as "COM3:"; a value too large for int sets
    // error.
    if (error != std::errc() || end != last || first == last) return false;
    *number = value;
    return true;
}

std::shared_ptr<CommDevice> ClaimComDevice(int number, bool *busy) {
    Registry &r = ComDevices();
    std::lock_guard<std::mutex> g(r.m);
    if (busy != nullptr) *busy = false;
    auto it = r.devices.find(number);
    if (it == r.devices.end()) return nullptr;
    // The insert is both test and claim: it fails when the address is already in the set, and the
    // mutex lets only one of two simultaneous opens succeed.
    if (!r.open.insert(it->second.get()).second) {
        if (busy != nullptr) *busy = true;
        return nullptr;
    }
    return it->second;
}

void ReleaseComDevice(const CommDevice *device) {
    Registry &r = ComDevices();
    std::lock_guard<std::mutex> g(r.m);
    r.open.erase(device);
}

VexaDCB DefaultDcb(std::uint32_t rate) {
    // Zeroing leaves parity at none and stop bits at one, as those DCB fields encode them.
    VexaDCB d{};
    d.DCBlength = sizeof(VexaDCB);
    d.BaudRate = rate;
    d.fBinary = 1;
    d.fDtrControl = 1;  // DTR_CONTROL_ENABLE
    d.fRtsControl = 1;  // RTS_CONTROL_ENABLE
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kPurgeTxClear = 0x4;
constexpr std::uint32_t kPurgeRxClear = 0x8;
constexpr std::uint32_t kPurgeFlags = 0xF;

int Fail(std::uint32_t *error, std::uint32_t code) {
    if (error != nullptr) *error = code;
    return 0;
}

void Complete(VexaOverlapped *overlapped, std::uint32_t bytes) {
    if (overlapped == nullptr) return;
    overlapped->Internal = 0;  // STATUS_SUCCESS
    overlapped->InternalHigh = bytes;
}

// Saturates instead of truncating: 0x100000005 becomes 0xFFFFFFFF, where a plain cast would give
// 5.
std::uint32_t Clamp32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

// device must not be null, since the members use it unchecked.
DevicePort::DevicePort(std::shared_ptr<CommDevice> device, bool claimed, const VexaDCB &dcb)
    : device_(std::move(device)), claimed_(claimed), dcb_(dcb) {}

DevicePort::~DevicePort() {
    // Runs before device_ is destroyed, so the address leaves the open set while the object still
    // exists and no later device can reuse it and appear busy.
    if (claimed_) ReleaseComDevice(device_.get());
}

int DevicePort::purgeComm(std::uint32_t flags, std::uint32_t *error) {
    // Abort bits 0x1 and 0x2 pass this check but do nothing, as no transfer is ever pending.
    if ((flags & ~kPurgeFlags) != 0) return Fail(error, kErrorInvalidParameter);
    device_->purge((flags & kPurgeRxClear) != 0, (flags & kPurgeTxClear) != 0);
    return 1;
}

int DevicePort::setCommTimeouts(const CommTimeouts &timeouts) {
    std::lock_guard<std::mutex> g(m_);
    timeouts_ = timeouts;
    return 1;
}

int DevicePort::getCommState(VexaDCB *dcb, std::uint32_t *error) {
    if (dcb == nullptr) return Fail(error, kErrorInvalidParameter);
    std::lock_guard<std::mutex> g(m_);
    *dcb = dcb_;
    return 1;
}

int DevicePort::setCommState(const VexaDCB *dcb, std::uint32_t *error) {
    // The device decides first, so a refusal leaves dcb_ as getCommState last reported it.
    if (dcb == nullptr || !device_->setLineSettings(*dcb)) return Fail(error, kErrorInvalidParameter);
    std::lock_guard<std::mutex> g(m_);
    dcb_ = *dcb;
    return 1;
}

int DevicePort::escapeCommFunction(std::uint32_t function, std::uint32_t *error) {
    if (function != kSetDtr && function != kClrDtr) return Fail(error, kErrorInvalidParameter);
    if (!device_->setDtr(function == kSetDtr)) return Fail(error, kErrorInvalidFunction);  // no DTR line
    return 1;
}

int DevicePort::clearCommError(std::uint32_t *errors, CommStatus *status) {
    if (errors != nullptr) *errors = 0;  // a device reports no line errors
    if (status != nullptr) *status = CommStatus{Clamp32(device_->queued()), 0};
    return 1;
}

int DevicePort::readFile(void *buffer, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped,
                         std::uint32_t *error) {
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && size > 0) return Fail(error, kErrorInvalidParameter);
    // A zero-size read skips the device and succeeds with 0 bytes, even with a null buffer.
    const std::uint32_t n = size > 0 ? Clamp32(device_->read(static_cast<std::uint8_t *>(buffer), size)) : 0;
    if (done != nullptr) *done = n;
    Complete(overlapped, n);
    return 1;
}

int DevicePort::writeFile(const void *data, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped,
                          std::uint32_t *error) {
    if (done != nullptr) *done = 0;
    if (data == nullptr && size > 0) return Fail(error, kErrorInvalidParameter);
    std::uint32_t timeoutMs = 0;
    {
        // The lock covers only the calculation, so a slow device write doesn't hold up other calls
        // needing m_. The 64-bit product cannot wrap: multiplier 2, size 100 and constant 50 give
        // 250 ms.
        std::lock_guard<std::mutex> g(m_);
        timeoutMs = Clamp32(std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * size +
                            timeouts_.WriteTotalTimeoutConstant);
    }
    const std::uint32_t n =
        size > 0 ? Clamp32(device_->write(static_cast<const std::uint8_t *>(data), size, timeoutMs)) : 0;
    if (done != nullptr) *done = n;
    Complete(overlapped, n);
    return 1;
}

int DevicePort::getOverlappedResult(VexaOverlapped *overlapped, std::uint32_t *done, std::uint32_t *error) {
    if (overlapped == nullptr) return Fail(error, kErrorInvalidParameter);
    // Reads what Complete stored; a transfer that failed its parameter check leaves the block
    // unchanged.
    if (done != nullptr) *done = overlapped->InternalHigh;
    return 1;
}

}  // namespace vexa::host
