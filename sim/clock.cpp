// The card's clock: real monotonic time, or a virtual clock that only pauses move, so that
// tests and demonstrations pass through long pauses in no time.
#include <thread>

#include "sim/state.h"

namespace vexa::sim {

namespace detail {

std::uint64_t NowLocked(const CardState &c) {
    if (c.virtualClock) return c.virtualNowMs;
    auto real = std::chrono::steady_clock::now() - c.realBase;
    return c.realBaseMs + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count());
}

}  // namespace detail

std::uint64_t NowMs() {
    detail::CardState &c = detail::Card();
    std::lock_guard<std::mutex> g(c.m);
    return detail::NowLocked(c);
}

void Pause(std::uint32_t ms) {
    detail::CardState &c = detail::Card();
    {
        std::lock_guard<std::mutex> g(c.m);
        if (c.virtualClock) {
            c.virtualNowMs += ms;
            c.pausedMs += ms;
            return;
        }
    }
    // A real sleep holds no lock: the card stays usable from other threads meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard<std::mutex> g(c.m);
    c.pausedMs += ms;
}

}  // namespace vexa::sim
