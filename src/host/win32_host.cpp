// The Win32 backend's devices, named mutexes and pauses (serial ports: win32_serial.cpp).
//
// A device registered in the process (host/control_device.h; the simulated card, in the
// simulator build) is opened in place of the system's device of that path, and control requests
// on its handle are answered by it; pauses go to the registered clock when there is one (so that
// a virtual clock costs no time). Everything else, the named mutexes above all, stays real.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "host/control_device.h"
#include "host/win32_host.h"

namespace vexa::host {

namespace {

// Handles of registered devices. Each is a real (unnamed, never signalled) event, so that its
// value is unique among the process's handles and cannot be mistaken for another object.
class RegisteredDevices {
public:
    // The registered device of path, opened; kInvalidHandle with the error set when it refuses
    // the open or no handle can be made; null when no device is registered there.
    Handle open(const char *path) {
        std::shared_ptr<ControlDevice> registered = FindControlDevice(path);
        if (!registered) return nullptr;
        std::uint32_t openError = 0;
        std::shared_ptr<ControlHandle> device = registered->open(&openError);
        if (!device) {
            SetLastError(openError);
            return kInvalidHandle;
        }
        HANDLE token = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (token == nullptr) {
            DWORD error = GetLastError();
            device.reset();  // gives the open back
            SetLastError(error);
            return kInvalidHandle;
        }
        std::lock_guard<std::mutex> g(m_);
        tokens_[token] = std::move(device);
        return token;
    }

    std::shared_ptr<ControlHandle> find(Handle h) {
        std::lock_guard<std::mutex> g(m_);
        auto it = tokens_.find(h);
        return it == tokens_.end() ? nullptr : it->second;
    }

    // True when h was a registered device's, which is then closed.
    bool close(Handle h) {
        std::shared_ptr<ControlHandle> device;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = tokens_.find(h);
            if (it == tokens_.end()) return false;
            device = std::move(it->second);
            tokens_.erase(it);
        }
        device.reset();  // gives the open back once no request runs on it
        CloseHandle(h);
        return true;
    }

private:
    std::mutex m_;
    std::map<Handle, std::shared_ptr<ControlHandle>> tokens_;
};

RegisteredDevices &Registered() {
    static RegisteredDevices *devices = new RegisteredDevices;  // never destroyed: used until exit
    return *devices;
}

}  // namespace

Handle Win32Host::openDevice(const char *path) {
    if (Handle h = Registered().open(path)) return h;
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
}

int Win32Host::deviceIoControl(Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                               std::uint32_t outSize, std::uint32_t *returned) {
    if (std::shared_ptr<ControlHandle> d = Registered().find(device)) {
        std::uint32_t count = 0;
        std::uint32_t error = d->control(code, in, inSize, out, outSize, &count);
        if (returned != nullptr) *returned = count;
        if (error != 0) {
            SetLastError(error);
            return 0;
        }
        return 1;
    }
    DWORD count = 0;
    BOOL ok = DeviceIoControl(device, code, in, inSize, out, outSize, &count, nullptr);
    if (returned != nullptr) *returned = count;
    return ok;
}

int Win32Host::closeHandle(Handle h) {
    if (Registered().close(h)) return 1;
    if (closeDevicePort(h)) return 1;  // an in-process COM device
    return CloseHandle(h);
}

Handle Win32Host::createMutex(const char *name) { return CreateMutexA(nullptr, FALSE, name); }
std::uint32_t Win32Host::waitForever(Handle mutex) { return WaitForSingleObject(mutex, INFINITE); }
int Win32Host::releaseMutex(Handle mutex) { return ReleaseMutex(mutex); }

void Win32Host::sleep(std::uint32_t ms) {
    if (PauseFunction pause = RegisteredClock())
        pause(ms);
    else
        pauseForThreads(ms);
}

void Win32Host::pauseForThreads(std::uint32_t ms) { Sleep(ms); }

std::uint32_t Win32Host::getLastError() { return GetLastError(); }

Host &Platform() {
    static Win32Host *host = new Win32Host;  // never destroyed: other threads may call it until exit
    return *host;
}

}  // namespace vexa::host
