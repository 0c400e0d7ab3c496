#include "host/posix_handles.h"

#include <mutex>
#include <unordered_map>

namespace vexa::host::posix {

namespace {

struct Table {
    std::mutex m;
    std::unordered_map<std::uint32_t, std::shared_ptr<Object>> objects;
    std::uint32_t next = 4;  // multiples of 4, as Win32 hands them out
};

Table &Handles() {
    static Table t;
    return t;
}

thread_local std::uint32_t threadLastError = 0;

}  // namespace

Handle AddObject(std::shared_ptr<Object> obj) {
    if (!obj) return 0;
    Table &t = Handles();
    std::lock_guard<std::mutex> g(t.m);
    // Numbers run upward so that a closed handle is not soon taken by a new object; after a
    // wrap-around the numbers still registered are skipped.
    for (std::uint32_t tries = 0; tries < 0x40000000u; ++tries) {
        std::uint32_t h = t.next;
        t.next = t.next >= 0xFFFFFFF8u ? 4 : t.next + 4;
        if (t.objects.find(h) != t.objects.end()) continue;
        t.objects.emplace(h, std::move(obj));
        return MakeHandle(h);
    }
    return 0;
}

std::shared_ptr<Object> FindObject(Handle h) {
    Table &t = Handles();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.objects.find(HandleValue(h));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveObject(Handle h) {
    std::shared_ptr<Object> gone;  // destroyed after the table lock is given up
    Table &t = Handles();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.objects.find(HandleValue(h));
    if (it == t.objects.end()) return false;
    gone = std::move(it->second);
    t.objects.erase(it);
    return true;
}

void SetLastError(std::uint32_t code) { threadLastError = code; }
std::uint32_t LastError() { return threadLastError; }

}  // namespace vexa::host::posix
