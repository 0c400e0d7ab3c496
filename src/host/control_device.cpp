// The registry of in-process control devices and the registered clock, shared by every backend.
#include "host/control_device.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace vexa::host {

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, std::shared_ptr<ControlDevice>> devices;
};

Registry &ControlDevices() {
    static Registry *r = new Registry;  // never destroyed: other threads may open devices until exit
    return *r;
}

std::atomic<PauseFunction> clock{nullptr};

}  // namespace

void RegisterControlDevice(const char *path, std::shared_ptr<ControlDevice> device) {
    if (path == nullptr) return;
    Registry &r = ControlDevices();
    std::lock_guard<std::mutex> g(r.m);
    if (device)
        r.devices[path] = std::move(device);
    else
        r.devices.erase(path);
}

std::shared_ptr<ControlDevice> FindControlDevice(const char *path) {
    if (path == nullptr) return nullptr;
    Registry &r = ControlDevices();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.devices.find(path);
    return it == r.devices.end() ? nullptr : it->second;
}

void RegisterClock(PauseFunction pause) { clock.store(pause, std::memory_order_release); }

PauseFunction RegisteredClock() { return clock.load(std::memory_order_acquire); }

}  // namespace vexa::host
