// The registry of in-process serial devices, shared by every backend.
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "host/comm_device.h"

namespace vexa::host {

namespace {

struct Registry {
    std::mutex m;
    std::map<int, std::shared_ptr<CommDevice>> devices;
    std::set<const CommDevice *> open;  // devices a handle holds now
};

Registry &registry() {
    static Registry r;
    return r;
}

}  // namespace

void RegisterComDevice(int number, std::shared_ptr<CommDevice> device) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (device)
        r.devices[number] = std::move(device);
    else
        r.devices.erase(number);
}

void UnregisterComDevice(int number) { RegisterComDevice(number, nullptr); }

bool ParseComName(const char *name, int *number) {
    if (name == nullptr || number == nullptr) return false;
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (std::strncmp(name, "COM", 3) != 0) return false;
    const char *first = name + 3;
    const char *last = first + std::strlen(first);
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return false;
    *number = value;
    return true;
}

std::shared_ptr<CommDevice> ClaimComDevice(int number, bool *busy) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (busy != nullptr) *busy = false;
    auto it = r.devices.find(number);
    if (it == r.devices.end()) return nullptr;
    if (!r.open.insert(it->second.get()).second) {
        if (busy != nullptr) *busy = true;
        return nullptr;
    }
    return it->second;
}

void ReleaseComDevice(const CommDevice *device) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.open.erase(device);
}

}  // namespace vexa::host
