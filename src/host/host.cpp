#include "host/host.h"

#include <atomic>

namespace vexa::host {

namespace {
std::atomic<Host *> installed{nullptr};
}

Host &active() {
    Host *h = installed.load(std::memory_order_acquire);
    return h != nullptr ? *h : platform();
}

void install(Host *host) { installed.store(host, std::memory_order_release); }

}  // namespace vexa::host
