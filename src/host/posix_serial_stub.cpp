// Placeholder serial ports and events: every call fails. Replaced by the real implementation.
#include "host/posix_handles.h"
#include "host/posix_serial.h"

namespace vexa::host::posix {

namespace {
// Common exit of the functions here that take a handle: it records the invalid-handle error and
// returns 0, their failure value. Out-parameters are left unwritten, so a byte count or status
// structure keeps whatever the caller had in it.
int Fail() {
    setLastError(kErrorInvalidHandle);
    return 0;
}
}  // namespace

// Failure is kInvalidHandle here, not 0, so callers must compare with that value.
Handle openComm(const char *) {
    setLastError(kErrorFileNotFound);
    return kInvalidHandle;
}
int setCommMask(Handle, std::uint32_t) { return Fail(); }
int setupComm(Handle, std::uint32_t, std::uint32_t) { return Fail(); }
int purgeComm(Handle, std::uint32_t) { return Fail(); }
int setCommTimeouts(Handle, const CommTimeouts &) { return Fail(); }
int getCommState(Handle, VexaDCB *) { return Fail(); }
int setCommState(Handle, const VexaDCB *) { return Fail(); }
int escapeCommFunction(Handle, std::uint32_t) { return Fail(); }
int clearCommError(Handle, std::uint32_t *, CommStatus *) { return Fail(); }
int readFile(Handle, void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) { return Fail(); }
int writeFile(Handle, const void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) { return Fail(); }
int getOverlappedResult(Handle, VexaOverlapped *, std::uint32_t *, int) { return Fail(); }
int cancelIo(Handle) { return Fail(); }
// Unlike openComm, failure is 0; a test against kInvalidHandle would miss it.
Handle createEvent() {
    setLastError(kErrorNotEnoughMemory);
    return 0;
}

}  // namespace vexa::host::posix
