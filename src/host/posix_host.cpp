// The POSIX backend's devices, named mutexes and pauses (serial ports: posix_serial.cpp). There
// are no drivers: a device is one registered in the process (host/control_device.h; the
// simulated card, where the simulator is built in), and every other path fails with
// ERROR_FILE_NOT_FOUND. Named mutexes are those of posix_mutex.h. Pauses go to the registered
// clock, else to nanosleep.
#include "host/posix_host.h"

#include <ctime>
#include <memory>

#include "host/control_device.h"
#include "host/posix_handles.h"
#include "host/posix_mutex.h"

namespace vexa::host {

namespace {

// One open of a registered device, given back when its handle is closed.
class DeviceObject : public posix::Object {
public:
    explicit DeviceObject(std::shared_ptr<ControlHandle> d) : device(std::move(d)) {}
    const std::shared_ptr<ControlHandle> device;
};

}  // namespace

Handle PosixHost::openDevice(const char *path) {
    std::shared_ptr<ControlDevice> device = FindControlDevice(path);
    if (!device) {
        posix::SetLastError(posix::kErrorFileNotFound);
        return kInvalidHandle;
    }
    std::uint32_t error = 0;
    std::shared_ptr<ControlHandle> opened = device->open(&error);
    if (!opened) {
        posix::SetLastError(error);
        return kInvalidHandle;
    }
    // Should the table be full, the handle object goes at once and gives the open back.
    Handle h = posix::AddObject(std::make_shared<DeviceObject>(std::move(opened)));
    if (h != 0) return h;
    posix::SetLastError(posix::kErrorNotEnoughMemory);
    return kInvalidHandle;
}

int PosixHost::deviceIoControl(Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                               std::uint32_t outSize, std::uint32_t *returned) {
    if (returned != nullptr) *returned = 0;
    if (std::shared_ptr<DeviceObject> d = posix::Find<DeviceObject>(device)) {
        const std::uint32_t error = d->device->control(code, in, inSize, out, outSize, returned);
        if (error == 0) return 1;
        posix::SetLastError(error);
        return 0;
    }
    posix::SetLastError(posix::kErrorInvalidHandle);
    return 0;
}

int PosixHost::closeHandle(Handle h) {
    if (posix::RemoveObject(h)) return 1;
    posix::SetLastError(posix::kErrorInvalidHandle);
    return 0;
}

Handle PosixHost::createMutex(const char *name) { return posix::CreateMutex(name); }
std::uint32_t PosixHost::waitForever(Handle mutex) { return posix::WaitForever(mutex); }
int PosixHost::releaseMutex(Handle mutex) { return posix::ReleaseMutex(mutex); }

void PosixHost::sleep(std::uint32_t ms) {
    if (PauseFunction pause = RegisteredClock()) {
        pause(ms);
        return;
    }
    pauseForThreads(ms);
}

void PosixHost::pauseForThreads(std::uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

std::uint32_t PosixHost::getLastError() { return posix::LastError(); }

Host &Platform() {
    static PosixHost host;
    return host;
}

}  // namespace vexa::host
