// Port record set-up: open, line settings, purge and close.
#include "serial/port.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "api/boundary.h"

namespace vexa::serial {

namespace {

// Handles this library opened into records and has not closed yet, by value: the ports and
// the events. A record's handles are given back to the system only when they are found here. A
// fresh record holds whatever the caller left in it, and a closed one the value of a handle
// already closed, which the system may since have handed to another object: closing such a
// value, or lowering DTR on it, would act on someone else's handle.
class OwnedHandles {
public:
    void add(host::Handle h) {
        std::lock_guard<std::mutex> g(m_);
        handles_.insert(host::HandleValue(h));
    }
    // True (and forgotten) when the library opened h and has not given it up.
    bool take(host::Handle h) {
        std::lock_guard<std::mutex> g(m_);
        return handles_.erase(host::HandleValue(h)) != 0;
    }

private:
    std::mutex m_;
    std::unordered_set<std::uint32_t> handles_;
};

OwnedHandles &Owned() {
    static OwnedHandles handles;
    return handles;
}

void ReleaseEvent(host::Handle &event) {
    if (event == 0 || !Owned().take(event)) return;
    host::Active().closeHandle(event);
    event = 0;
}

host::Handle CreateOwnedEvent() {
    host::Handle h = host::Active().createEvent();
    if (h != 0) Owned().add(h);
    return h;
}

// Reads complete at once with what has arrived (the readers poll); a write may take 1000 ms
// in all, whatever its length.
constexpr host::CommTimeouts kTimeouts = {0xFFFFFFFFu, 0, 0, 0, kWriteTimeoutMs};

constexpr std::uint8_t kDefaultFlowControl = 4;  // no handshake of either kind

}  // namespace

void ReleaseEvents(PortRecord &record) {
    ReleaseEvent(record.readOverlapped.hEvent);
    ReleaseEvent(record.writeOverlapped.hEvent);
}

int SetPortDefaults(PortRecord &record) {
    record.reserved020 = 1;
    record.connected = 1;
    record.reserved7F8 = 0;
    record.reserved7FC = 0;
    record.reserved804 = 1;
    record.reserved808 = 1;
    record.reportErrors = 1;
    record.byteSize = 8;
    record.flowControl = kDefaultFlowControl;
    record.parity = 0;
    record.stopBits = 0;
    record.baudRate = 9600;
    record.reserved818 = 0;
    record.reserved81C = 0;
    record.reserved85C = 0;
    for (std::uint32_t &w : record.reserved860) w = 0;
    record.writeOverlapped.Offset = 0;
    record.writeOverlapped.OffsetHigh = 0;
    record.readOverlapped.Offset = 0;
    record.readOverlapped.OffsetHigh = 0;

    ReleaseEvents(record);  // a second open without a close replaces them
    record.readOverlapped.hEvent = CreateOwnedEvent();
    if (record.readOverlapped.hEvent == 0) {
        record.writeOverlapped.hEvent = 0;
        return -1;
    }
    record.writeOverlapped.hEvent = CreateOwnedEvent();
    if (record.writeOverlapped.hEvent == 0) {
        ReleaseEvent(record.readOverlapped.hEvent);
        return -1;
    }
    return 1;
}

int ApplyLineSettings(PortRecord &record, std::uint32_t baudRate) {
    if (SetPortDefaults(record) != 1) return 0;
    host::Host &h = host::Active();
    h.getCommState(record.portHandle, &record.commState);  // result not examined
    VexaDCB &dcb = record.commState;
    const unsigned hardware = record.flowControl & 1u;
    const unsigned software = record.flowControl == 0 ? 1u : 0u;
    dcb.BaudRate = baudRate;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = hardware;
    dcb.fDtrControl = 0;  // DTR_CONTROL_DISABLE: the open raises DTR itself
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = 0;  // RTS_CONTROL_DISABLE
    dcb.fAbortOnError = 0;
    dcb.XonLim = 10;
    dcb.XoffLim = 10;
    dcb.ByteSize = 8;
    dcb.Parity = 0;    // NOPARITY
    dcb.StopBits = 0;  // ONESTOPBIT
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return h.setCommState(record.portHandle, &dcb);
}

void ClearPortErrors(PortRecord &record) {
    std::uint32_t errors = 0;
    host::CommStatus status{};
    host::Active().clearCommError(record.portHandle, &errors, &status);
}

int PurgePort(PortRecord &record, std::uint32_t flags) { return host::Active().purgeComm(record.portHandle, flags); }

}  // namespace vexa::serial

using namespace vexa;
using namespace vexa::serial;

extern "C" {

VEXA_API int32_t VEXA_CALL VexaOpenPort(PortRecord *record, uint32_t baudRate, int32_t portNumber) {
    return api::Guarded(api::kFailed, [&] {
        if (record == nullptr) return 0;
        host::Host &h = host::Active();
        // Formed without a fixed buffer: every 32-bit number fits.
        const std::string name = "COM" + std::to_string(portNumber);
        const host::Handle port = h.openComm(name.c_str());
        record->portHandle = port;
        if (port == host::kInvalidHandle) return 0;
        Owned().add(port);

        // None of these results makes the open fail: the line settings decide.
        h.setCommMask(port, host::kEvRxChar);
        h.setupComm(port, kQueueSize, kQueueSize);
        h.purgeComm(port, kPurgeAll);
        h.setCommTimeouts(port, kTimeouts);
        const int applied = ApplyLineSettings(*record, baudRate);
        if (applied != 0) {
            record->connected = 1;
            h.escapeCommFunction(port, host::kSetDtr);
            h.purgeComm(port, kPurgeAll);
            return applied;
        }
        record->connected = 0;
        Owned().take(port);
        h.closeHandle(port);  // portHandle keeps the closed handle's value
        return 0;
    });
}

VEXA_API int32_t VEXA_CALL VexaClosePort(PortRecord *record) {
    return api::Guarded(api::kFailed, [&] {
        if (record == nullptr) return 0;
        host::Host &h = host::Active();
        record->connected = 0;
        // A port this library did not open, or closed already (a failed or refused open, a second
        // close), is left alone. None of the results is examined, and no step keeps the port open.
        if (const host::Handle port = record->portHandle; Owned().take(port)) {
            api::Unexamined([&] { return h.setCommMask(port, 0); });
            api::Unexamined([&] { return h.escapeCommFunction(port, host::kClrDtr); });
            api::Unexamined([&] { return h.purgeComm(port, kPurgeAll); });
            h.closeHandle(port);  // portHandle keeps the closed handle's value
        }
        ReleaseEvents(*record);
        return 1;
    });
}

VEXA_API int32_t VEXA_CALL VexaPurgePort(PortRecord *record, uint32_t flags) {
    return api::Guarded(api::kFailed, [&] {
        if (record == nullptr) return 0;
        return PurgePort(*record, flags);
    });
}

}  // extern "C"
