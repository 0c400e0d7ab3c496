// The POSIX backend: stands in for Win32 on systems without it. Its members have the Win32
// meanings of host/host.h; every object it hands out lives in its handle table
// (host/posix_handles.h), and failures are reported through posix::setLastError.
//
// The class spans two files: devices, mutexes and pauses in posix_host.cpp, serial ports and
// events in posix_serial.cpp.
#pragma once

#include "host/host.h"

namespace vexa::host {

class PosixHost final : public Host {
public:
    Handle openDevice(const char *path) override;
    int deviceIoControl(Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                        std::uint32_t outSize, std::uint32_t *returned) override;
    int closeHandle(Handle h) override;

    Handle createMutex(const char *name) override;
    std::uint32_t waitForever(Handle mutex) override;
    int releaseMutex(Handle mutex) override;
    void sleep(std::uint32_t ms) override;
    void pauseForThreads(std::uint32_t ms) override;

    Handle openComm(const char *name) override;
    int setCommMask(Handle port, std::uint32_t mask) override;
    int setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue) override;
    int purgeComm(Handle port, std::uint32_t flags) override;
    int setCommTimeouts(Handle port, const CommTimeouts &timeouts) override;
    int getCommState(Handle port, VexaDCB *dcb) override;
    int setCommState(Handle port, const VexaDCB *dcb) override;
    int escapeCommFunction(Handle port, std::uint32_t function) override;
    int clearCommError(Handle port, std::uint32_t *errors, CommStatus *status) override;
    int readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                 VexaOverlapped *overlapped) override;
    int writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                  VexaOverlapped *overlapped) override;
    int getOverlappedResult(Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait) override;
    int cancelIo(Handle port) override;
    Handle createEvent() override;
    std::uint32_t getLastError() override;
};

}  // namespace vexa::host
