// The Win32 backend: the host members are the system calls themselves, so results, handles and
// GetLastError codes are the system's own; in-process devices (host/control_device.h,
// host/comm_device.h) are served where one is registered.
//
// The class spans two files: devices, mutexes and pauses in win32_host.cpp, serial ports and
// events in win32_serial.cpp.
#pragma once

#include "host/host.h"

namespace vexa::host {

class Win32Host final : public Host {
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

private:
    // Closes h when it is the handle of an in-process COM device and returns true; false for
    // every other handle (win32_serial.cpp).
    static bool closeDevicePort(Handle h);
};

}  // namespace vexa::host
