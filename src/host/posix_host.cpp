// The POSIX backend: stands in for Win32 on systems without it. There are no drivers: a device
// is one registered in the process (host/control_device.h; the simulated card, where the
// simulator is built in), and every other path fails with ERROR_FILE_NOT_FOUND. Named mutexes
// are those of posix_mutex.h, and the serial calls are those of posix_serial.h. Pauses go to the
// registered clock, else to nanosleep.
#include <cstring>
#include <ctime>
#include <memory>

#include "host/control_device.h"
#include "host/host.h"
#include "host/posix_handles.h"
#include "host/posix_mutex.h"
#include "host/posix_serial.h"

namespace vexa::host {

namespace {

// One open of a registered device, given back when its handle is closed.
class DeviceObject : public posix::Object {
public:
    explicit DeviceObject(std::shared_ptr<ControlDevice> d) : device(std::move(d)) {}
    ~DeviceObject() override { device->close(); }
    const std::shared_ptr<ControlDevice> device;
};

class PosixHost : public Host {
public:
    Handle openDevice(const char *path) override {
        std::shared_ptr<ControlDevice> device = FindControlDevice(path);
        if (!device) {
            posix::setLastError(posix::kErrorFileNotFound);
            return kInvalidHandle;
        }
        if (const std::uint32_t error = device->open(); error != 0) {
            posix::setLastError(error);
            return kInvalidHandle;
        }
        // Should the table be full, the object's destructor gives the open back.
        Handle h = posix::addObject(std::make_shared<DeviceObject>(std::move(device)));
        if (h != 0) return h;
        posix::setLastError(posix::kErrorNotEnoughMemory);
        return kInvalidHandle;
    }

    int deviceIoControl(Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                        std::uint32_t outSize, std::uint32_t *returned) override {
        if (returned != nullptr) *returned = 0;
        if (std::shared_ptr<DeviceObject> d = posix::find<DeviceObject>(device)) {
            const std::uint32_t error = d->device->control(code, in, inSize, out, outSize, returned);
            if (error == 0) return 1;
            posix::setLastError(error);
            return 0;
        }
        posix::setLastError(posix::kErrorInvalidHandle);
        return 0;
    }

    int closeHandle(Handle h) override {
        if (posix::removeObject(h)) return 1;
        posix::setLastError(posix::kErrorInvalidHandle);
        return 0;
    }

    Handle createMutex(const char *name) override { return posix::createMutex(name); }
    std::uint32_t waitForever(Handle mutex) override { return posix::waitForever(mutex); }
    int releaseMutex(Handle mutex) override { return posix::releaseMutex(mutex); }

    void sleep(std::uint32_t ms) override {
        if (PauseFunction pause = RegisteredClock()) {
            pause(ms);
            return;
        }
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }

    Handle openComm(const char *name) override { return posix::openComm(name); }
    int setCommMask(Handle port, std::uint32_t mask) override { return posix::setCommMask(port, mask); }
    int setupComm(Handle port, std::uint32_t in, std::uint32_t out) override { return posix::setupComm(port, in, out); }
    int purgeComm(Handle port, std::uint32_t flags) override { return posix::purgeComm(port, flags); }
    int setCommTimeouts(Handle port, const CommTimeouts &t) override { return posix::setCommTimeouts(port, t); }
    int getCommState(Handle port, VexaDCB *dcb) override { return posix::getCommState(port, dcb); }
    int setCommState(Handle port, const VexaDCB *dcb) override { return posix::setCommState(port, dcb); }
    int escapeCommFunction(Handle port, std::uint32_t f) override { return posix::escapeCommFunction(port, f); }
    int clearCommError(Handle port, std::uint32_t *errors, CommStatus *status) override {
        return posix::clearCommError(port, errors, status);
    }
    int readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done, VexaOverlapped *ov) override {
        return posix::readFile(port, buffer, size, done, ov);
    }
    int writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                  VexaOverlapped *ov) override {
        return posix::writeFile(port, data, size, done, ov);
    }
    int getOverlappedResult(Handle port, VexaOverlapped *ov, std::uint32_t *done, int wait) override {
        return posix::getOverlappedResult(port, ov, done, wait);
    }
    int cancelIo(Handle port) override { return posix::cancelIo(port); }
    Handle createEvent() override { return posix::createEvent(); }
    std::uint32_t getLastError() override { return posix::lastError(); }
};

}  // namespace

Host &platform() {
    static PosixHost host;
    return host;
}

}  // namespace vexa::host
