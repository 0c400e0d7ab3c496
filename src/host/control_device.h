// In-process devices reached by control requests, and an in-process clock: objects of the
// program's own that a backend uses in place of the system's, as host/comm_device.h does for
// COM ports. The simulator registers its card as the device "\\.\QV7200" and its clock as the
// clock of every pause, so that the library runs against it without a driver.
//
// A backend's openDevice looks the path up here first: a device registered under that path is
// opened in place of the system's, and deviceIoControl and closeHandle on the handle then go
// to it. A backend's sleep goes to the registered clock, when there is one, instead of the
// system's. Nothing is registered unless the program does so.
//
// Only the standard library is used here, so that every backend can serve the same device.
#pragma once

#include <cstdint>
#include <memory>

namespace vexa::host {

// One open handle on an in-process device: answers the handle's control requests. Destroying it
// gives the open back (a backend destroys it when the handle is closed, after any request still
// running on it has returned). Threads: requests may come from any thread at once; the object
// guards its own state. No member may call back into the library.
class ControlHandle {
public:
    virtual ~ControlHandle() = default;
    // One control request, as DeviceIoControl: in and out may be the same buffer (the output
    // overwrites the input); *returned (may be null) receives the bytes written to out. 0 on
    // success, else the Win32 error code of the failure.
    virtual std::uint32_t control(std::uint32_t code, const void *in, std::uint32_t inSize, void *out,
                                  std::uint32_t outSize, std::uint32_t *returned) = 0;
};

// A device that a backend opens in place of the system's. Each open gets a handle object of its
// own, so that a device may tell its opens apart (the simulated card binds each to one of its
// cards).
class ControlDevice {
public:
    virtual ~ControlDevice() = default;
    // Opens the device for one handle: the handle's object, or null with *error set to the Win32
    // error code of the failed open, which the backend leaves for getLastError.
    virtual std::shared_ptr<ControlHandle> open(std::uint32_t *error) = 0;
};

// Puts device behind path (compared exactly), replacing the one registered there before; a
// handle already open on the old device keeps using it. A null device unregisters the path.
void RegisterControlDevice(const char *path, std::shared_ptr<ControlDevice> device);
// The device registered under path, or null (also for a null path).
std::shared_ptr<ControlDevice> FindControlDevice(const char *path);

// The clock of the backends' sleep: pause(ms) stands for Sleep(ms). Null restores the system's.
using PauseFunction = void (*)(std::uint32_t ms);
void RegisterClock(PauseFunction pause);
// The registered clock, or null for the system's.
PauseFunction RegisteredClock();

}  // namespace vexa::host
