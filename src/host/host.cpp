/*
 * Picks the host calls go to: an installed one, else the platform's.
 */
#include "host/host.h"

#include <atomic>

namespace vexa::host {

namespace {
std::atomic<Host *> installed{nullptr};
}

Host &Active() {
    Host *h = installed.load(std::memory_order_acquire);
    return h != nullptr ? *h : Platform();
}

// Release pairs with Active's acquire, so other threads see the host fully built.
void Install(Host *host) { installed.store(host, std::memory_order_release); }

}  // namespace vexa::host
