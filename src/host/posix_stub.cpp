// Placeholder POSIX backend: every call fails. Delete when the real backend lands.
#include "host/host.h"

namespace vexa::host {
namespace {
// Stateless host whose members return the failure value of their kind at once: kInvalidHandle from
// the opens, 0 from the other handle and int calls. Arguments are ignored and out-parameters stay
// unwritten.
class NullHost : public Host {
public:
    Handle openDevice(const char *) override { return kInvalidHandle; }
    int deviceIoControl(Handle, std::uint32_t, void *, std::uint32_t, void *, std::uint32_t, std::uint32_t *) override { return 0; }
    int closeHandle(Handle) override { return 0; }
    Handle createMutex(const char *) override { return 0; }
    // Must not be 0: in Win32 that is WAIT_OBJECT_0, which would tell the caller it now owns the
    // mutex.
    std::uint32_t waitForever(Handle) override { return kWaitFailed; }
    int releaseMutex(Handle) override { return 0; }
    // Returns without pausing, so a loop paced by it spins.
    void sleep(std::uint32_t) override {}
    Handle openComm(const char *) override { return kInvalidHandle; }
    int setCommMask(Handle, std::uint32_t) override { return 0; }
    int setupComm(Handle, std::uint32_t, std::uint32_t) override { return 0; }
    int purgeComm(Handle, std::uint32_t) override { return 0; }
    int setCommTimeouts(Handle, const CommTimeouts &) override { return 0; }
    int getCommState(Handle, VexaDCB *) override { return 0; }
    int setCommState(Handle, const VexaDCB *) override { return 0; }
    int escapeCommFunction(Handle, std::uint32_t) override { return 0; }
    int clearCommError(Handle, std::uint32_t *, CommStatus *) override { return 0; }
    int readFile(Handle, void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) override { return 0; }
    int writeFile(Handle, const void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) override { return 0; }
    int getOverlappedResult(Handle, VexaOverlapped *, std::uint32_t *, int) override { return 0; }
    int cancelIo(Handle) override { return 0; }
    Handle createEvent() override { return 0; }
    // No failure above records a code, so callers can rely only on return values.
    std::uint32_t getLastError() override { return 0; }
};
}  // namespace
Host &platform() {
    // Built on the first call, with initialisation that is thread-safe since C++11; later calls
    // return the same object.
    static NullHost h;
    return h;
}
}  // namespace vexa::host
