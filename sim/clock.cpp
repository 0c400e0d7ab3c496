// The cards' clock: real monotonic time, or a virtual clock that only pauses move, so that
// tests and demonstrations pass through long pauses in no time. One clock for all five cards.
#include <thread>

#include "sim/state.h"

namespace vexa::sim {

namespace detail {

ClockState &Clock() {
    static ClockState clock;
    return clock;
}

std::uint64_t ClockNowLocked(const ClockState &c) {
    if (c.virtualClock) return c.virtualNowMs;
    auto real = std::chrono::steady_clock::now() - c.realBase;
    return c.realBaseMs +
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count());
}

void ResetClock() {
    ClockState &c = Clock();
    std::lock_guard<std::mutex> g(c.m);
    c.virtualClock = false;
    c.virtualNowMs = 0;
    c.realBase = std::chrono::steady_clock::now();
    c.realBaseMs = 0;
    c.pausedMs = 0;
}

}  // namespace detail

std::uint64_t NowMs() {
    detail::ClockState &c = detail::Clock();
    std::lock_guard<std::mutex> g(c.m);
    return detail::ClockNowLocked(c);
}

void Pause(std::uint32_t ms) {
    detail::ClockState &c = detail::Clock();
    {
        std::lock_guard<std::mutex> g(c.m);
        if (c.virtualClock) {
            c.virtualNowMs += ms;
            c.pausedMs += ms;
            return;
        }
    }
    // A real sleep holds no lock: the cards stay usable from other threads meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard<std::mutex> g(c.m);
    c.pausedMs += ms;
}

}  // namespace vexa::sim
