// The seam between the library and the operating system.
//
// Every system call the library makes goes through the active `Host`: the Win32 backend makes
// the real calls, the POSIX backend stands in for Win32 on Linux (its devices are those
// registered in the process, host/control_device.h), and unit tests install a scripted host that
// answers as the test says. Members keep Win32 meanings: BOOL-like results are `int` (nonzero =
// success) and are passed through unchanged where the library returns them; handles are
// `Handle`, with `kInvalidHandle` where CreateFileA fails and null (0) where CreateMutexA /
// CreateEventA fail; `getLastError` answers for the calling thread's last failed call
// (997 = ERROR_IO_PENDING, 996 = ERROR_IO_INCOMPLETE).
//
// Blocking: every member blocks its caller until the system call ends; `waitForever` without
// limit. Ownership: handles returned belong to the caller and are given back with `closeHandle`.
// Threads: every member may be called from any thread at once; a backend serialises what it
// must itself.
//
// Exceptions: a member may throw (std::bad_alloc, std::system_error, a registered device's own),
// and the library's exports turn that into their failure result (api/boundary.h). closeHandle and
// releaseMutex never throw: they run where resources are given back, in destructors among them.
#pragma once

#include <cstdint>

#include "vexa.h"

namespace vexa::host {

using Handle = VexaHandle;
inline const Handle kInvalidHandle = VEXA_INVALID_HANDLE_VALUE;

// A handle as a 32-bit number and back (handles of a 32-bit process fit in 32 bits).
inline std::uint32_t HandleValue(Handle h) { return (std::uint32_t)(std::uintptr_t)h; }  // NOLINT
inline Handle MakeHandle(std::uint32_t v) { return (Handle)(std::uintptr_t)v; }          // NOLINT

// Results of waitForever.
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitAbandoned = 0x80;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// getLastError codes the library tells apart.
constexpr std::uint32_t kErrorIoIncomplete = 996;
constexpr std::uint32_t kErrorIoPending = 997;

// EscapeCommFunction codes.
constexpr std::uint32_t kSetDtr = 5;
constexpr std::uint32_t kClrDtr = 6;

// SetCommMask event bit.
constexpr std::uint32_t kEvRxChar = 0x0001;

// COMMTIMEOUTS.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};

// The parts of COMSTAT the library reads.
struct CommStatus {
    std::uint32_t cbInQue;
    std::uint32_t cbOutQue;
};

class Host {
public:
    virtual ~Host() = default;

    // --- Card driver -------------------------------------------------------------------------
    // CreateFileA(path, GENERIC_READ|GENERIC_WRITE, no sharing, OPEN_EXISTING,
    // FILE_FLAG_NO_BUFFERING). kInvalidHandle when absent or already held.
    virtual Handle openDevice(const char *path) = 0;
    // DeviceIoControl, synchronous. in and out may be the same buffer (the output overwrites
    // the input). *returned receives the bytes written to out. Nonzero on success.
    virtual int deviceIoControl(Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                                std::uint32_t outSize, std::uint32_t *returned) = 0;
    // CloseHandle on any handle this host returned. Nonzero on success.
    virtual int closeHandle(Handle h) = 0;

    // --- Named mutexes and time --------------------------------------------------------------
    // CreateMutexA(no security, not owned, name): opens the mutex of that name when it exists,
    // also one of another process. Null (0) on failure.
    virtual Handle createMutex(const char *name) = 0;
    // WaitForSingleObject(mutex, INFINITE). Re-entrant for the owning thread; a mutex whose
    // owner ended while holding it is taken and reported as kWaitAbandoned.
    virtual std::uint32_t waitForever(Handle mutex) = 0;
    // ReleaseMutex: gives up one hold. Nonzero on success.
    virtual int releaseMutex(Handle mutex) = 0;
    // Sleep(ms), on the card's clock: the simulator's virtual clock where one is registered
    // (host/control_device.h), on which a pause costs no real time.
    virtual void sleep(std::uint32_t ms) = 0;
    // Sleep(ms) in real time whatever clock is registered: the pause of a thread that waits for
    // other threads of this process, whose work takes real time on any clock (a test host may
    // keep it virtual where no other thread runs).
    virtual void pauseForThreads(std::uint32_t ms) = 0;

    // --- Serial ports ------------------------------------------------------------------------
    // CreateFileA(name, GENERIC_READ|GENERIC_WRITE, no sharing, OPEN_EXISTING,
    // FILE_ATTRIBUTE_NORMAL|FILE_FLAG_OVERLAPPED). kInvalidHandle when absent or already open.
    virtual Handle openComm(const char *name) = 0;
    virtual int setCommMask(Handle port, std::uint32_t mask) = 0;
    virtual int setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual int purgeComm(Handle port, std::uint32_t flags) = 0;
    virtual int setCommTimeouts(Handle port, const CommTimeouts &timeouts) = 0;
    virtual int getCommState(Handle port, VexaDCB *dcb) = 0;
    // Refuses (0) settings the port cannot take, such as an unsupported baud rate.
    virtual int setCommState(Handle port, const VexaDCB *dcb) = 0;
    virtual int escapeCommFunction(Handle port, std::uint32_t function) = 0;
    // Fetches and clears the port's error flags and reports its queues. 0 when the handle is
    // not an open port.
    virtual int clearCommError(Handle port, std::uint32_t *errors, CommStatus *status) = 0;
    // ReadFile / WriteFile with an OVERLAPPED block. Under the library's time-outs a read
    // completes at once with what has arrived; 0 with kErrorIoPending means still running.
    virtual int readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                         VexaOverlapped *overlapped) = 0;
    virtual int writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                          VexaOverlapped *overlapped) = 0;
    // GetOverlappedResult; wait nonzero blocks until the transfer has ended.
    virtual int getOverlappedResult(Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait) = 0;
    // CancelIo: ends the calling thread's pending transfers on the port.
    virtual int cancelIo(Handle port) = 0;
    // CreateEventA(no security, manual reset, not signalled, no name). Null (0) on failure.
    virtual Handle createEvent() = 0;
    virtual std::uint32_t getLastError() = 0;
};

// The host every library call uses: the build's backend unless a test installed another.
Host &Active();
// Installs a host for the whole process (tests only); nullptr restores the build's backend.
void Install(Host *host);
// The build's own backend (Win32 or POSIX).
Host &Platform();

}  // namespace vexa::host
