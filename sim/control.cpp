// The control API of the simulated card (include/vexa_sim.h).
#include <cstring>

#include "api/boundary.h"
#include "sim/state.h"
#include "vexa_sim.h"

using vexa::api::Guarded;
using vexa::api::kFailed;
using vexa::sim::detail::Card;
using vexa::sim::detail::CardState;

namespace {

// Runs f on the selected card with its lock held.
template <class F>
auto WithCard(F f) {
    // The selection is read once, before the lock is taken, so f works on one card throughout even
    // if another call changes the selection meanwhile.
    CardState &c = Card(vexa::sim::SelectedCard());
    std::lock_guard<std::mutex> g(c.m);
    return f(c);
}

}  // namespace

extern "C" {

// Each card is reset under its own lock, released before the next is taken, so another thread can
// see some cards reset and others not yet. ResetClock puts the clock back to real time from 0 even
// where the configuration chose the virtual one, and clears the paused total.
VEXA_API int VEXA_CALL VexaSimReset(void) {
    return Guarded(kFailed, [&] {
        for (std::uint32_t k = 0; k < vexa::sim::kCardCount; ++k) {
            CardState &c = Card(k);
            std::lock_guard<std::mutex> g(c.m);
            vexa::sim::detail::ResetLocked(c);
        }
        vexa::sim::detail::ResetClock();
        vexa::sim::detail::ClearDeviceLog();
        vexa::sim::SelectCard(0);
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSelectCard(int card) {
    return Guarded(kFailed, [&] {
        // A number outside the cards returns 0 and leaves the earlier selection standing; with
        // five cards, 4 is taken and 5 is not.
        if (card < 0 || static_cast<std::uint32_t>(card) >= vexa::sim::kCardCount) return 0;
        vexa::sim::SelectCard(static_cast<std::uint32_t>(card));
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSelectedCard(void) {
    return Guarded(kFailed, [&] { return static_cast<int>(vexa::sim::SelectedCard()); });
}

VEXA_API int VEXA_CALL VexaSimSetPresent(int present) {
    return Guarded(kFailed, [&] {
        return WithCard([present](CardState &c) {
            c.present = present != 0;
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimSetFirmwareWord(unsigned short word) {
    return Guarded(kFailed, [&] {
        return WithCard([word](CardState &c) {
            // The word is stored unchecked. The generator encodes for card model 0 when it is 0
            // and for model 1 with every other value.
            c.firmwareWord = word;
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimFailRequest(unsigned int code, unsigned int after, unsigned int times) {
    return Guarded(kFailed, [&] {
        return WithCard([=](CardState &c) {
            // A second call for the same code replaces the earlier pair; the counts do not add up.
            c.faults[code] = {after, times};
            return 1;
        });
    });
}

VEXA_API unsigned int VEXA_CALL VexaSimRequestCount(unsigned int code) {
    return Guarded(0u, [&] {
        return WithCard([code](CardState &c) {
            // A lookup with find leaves the log as it was, where indexing would add an entry for a
            // code that was merely asked about.
            auto it = c.log.find(code);
            return it == c.log.end() ? 0u : it->second.count;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimLastRequestInput(unsigned int code, void *buffer, unsigned int size) {
    return Guarded(kFailed, [&] {
        if (buffer == nullptr && size > 0) return 0;
        return WithCard([=](CardState &c) {
            auto it = c.log.find(code);
            if (it == c.log.end()) return 0;
            const std::vector<std::uint8_t> &in = it->second.lastInput;
            // The copy is cut to the caller's size without a sign of it: of an 8-byte input, a
            // size of 4 gets the first 4 bytes and still returns 1. A null buffer with size 0 is
            // allowed, and then the result only tells whether the code was logged.
            std::size_t n = in.size() < size ? in.size() : size;
            if (n > 0) std::memcpy(buffer, in.data(), n);
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimGetRegister(unsigned short reg, unsigned short *value) {
    return Guarded(kFailed, [&] {
        if (value == nullptr) return 0;
        return WithCard([=](CardState &c) {
            *value = c.registers[reg];
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimQueueSamples(const RawSample *samples, unsigned int count) {
    return Guarded(kFailed, [&] {
        if (samples == nullptr && count > 0) return 0;
        return WithCard([=](CardState &c) {
            vexa::sim::detail::AccrueLocked(c);  // what the card produced until now comes first
            vexa::sim::detail::QueueLocked(c, samples, count);
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimSetReadLimit(unsigned int records) {
    return Guarded(kFailed, [&] {
        return WithCard([records](CardState &c) {
            c.readLimit = records;
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimSetOverflow(int flag) {
    return Guarded(kFailed, [&] {
        return WithCard([flag](CardState &c) {
            c.overflow = static_cast<std::uint32_t>(flag);
            return 1;
        });
    });
}

VEXA_API int VEXA_CALL VexaSimUseVirtualClock(int on) {
    return Guarded(kFailed, [&] {
        vexa::sim::detail::ClockState &c = vexa::sim::detail::Clock();
        std::lock_guard<std::mutex> g(c.m);
        bool virtualClock = on != 0;
        if (virtualClock == c.virtualClock) return 1;
        // The clock goes on from where it stands, in either direction of the switch.
        std::uint64_t now = vexa::sim::detail::ClockNowLocked(c);
        // The time has to be taken before this flag changes, because ClockNowLocked picks its
        // source by it. Leaving virtual time at 5000 ms sets realBaseMs to 5000 and realBase to
        // this moment, so the next reading is 5000 plus the real milliseconds since.
        c.virtualClock = virtualClock;
        c.virtualNowMs = now;
        c.realBase = std::chrono::steady_clock::now();
        c.realBaseMs = now;
        return 1;
    });
}

// Gives the sum of the Pause calls since the last reset, not the clock's reading: pauses of 200
// and 300 ms give 500 on either clock. On the real clock a pause is added once its sleep has
// ended.
VEXA_API unsigned long long VEXA_CALL VexaSimElapsedMs(void) {
    return Guarded(0ull, [&] {
        vexa::sim::detail::ClockState &c = vexa::sim::detail::Clock();
        std::lock_guard<std::mutex> g(c.m);
        return static_cast<unsigned long long>(c.pausedMs);
    });
}

VEXA_API int VEXA_CALL VexaSimSetFineCounterPeriod(unsigned int period) {
    return Guarded(kFailed, [&] {
        if (period > 0x1FFF) return 0;  // the 13 fine bits carry it
        return WithCard([period](CardState &c) {
            c.fineCounterPeriod = period;
            return 1;
        });
    });
}

VEXA_API unsigned int VEXA_CALL VexaSimDeviceOpenCount(void) {
    return Guarded(0u, [&] { return vexa::sim::OpenDeviceCount(); });
}

}  // extern "C"
