// Placeholder serial ports and events of the Win32 backend: every call fails as with no such
// port. Replaced by the real implementation.
#include <windows.h>

#include "host/win32_serial.h"
#if defined(VEXA_SIMULATOR)
#include "vexa_sim.h"
#endif

namespace vexa::host::win32 {

namespace {
int Fail() {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}
}  // namespace

Handle openComm(const char *) {
    SetLastError(ERROR_FILE_NOT_FOUND);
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
Handle createEvent() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

}  // namespace vexa::host::win32

#if defined(VEXA_SIMULATOR)
// The simulator's COM-port mapping puts a tty behind a port number, which the Windows build has
// none of: it refuses every mapping.
extern "C" VEXA_API int VEXA_CALL VexaSimMapComPort(int, const char *) { return 0; }
#endif
