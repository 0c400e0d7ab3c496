// The simulated card's state, shared by the request handler (card.cpp), the clock (clock.cpp)
// and the control API (control.cpp). Every field is guarded by `m`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/card.h"

namespace vexa::sim::detail {

struct Fault {
    std::uint32_t after = 0;  // successes still to come before the failures
    std::uint32_t times = 0;  // failures still to come
};

struct RequestLog {
    std::uint32_t count = 0;
    std::vector<std::uint8_t> lastInput;
};

struct CardState {
    std::mutex m;

    // Device and card.
    bool present = true;
    std::uint32_t opens = 0;  // kept by VexaSimReset: the handles are the backend's
    std::uint16_t firmwareWord = 1;
    std::vector<std::uint16_t> registers = std::vector<std::uint16_t>(65536, 0);
    std::deque<RawSample> buffer;
    std::uint32_t overflow = 0;
    std::uint32_t l1Overflow = 0;
    bool laserOn = false;
    bool sampleEnableBit = false;
    bool interruptsEnabled = false;
    bool pollMode = false;
    std::uint16_t threshold = 0;
    std::uint16_t rangeDivider = 0;
    std::uint32_t fineCounterPeriod = 800;
    std::uint32_t readLimit = 0;
    std::uint32_t transfers = 0;  // IOCTL_READ_SAMPLES answered

    // Test instrumentation.
    std::map<std::uint32_t, Fault> faults;
    std::map<std::uint32_t, RequestLog> log;
    std::vector<ReceivedRequest> received;

    // Sample generation: the source and the start of the interval it has not yet produced.
    std::shared_ptr<SampleSource> source;
    std::uint64_t sourceSinceMs = 0;

    // Clock: virtual time, or real time counted from realBase (realBaseMs at that point).
    bool virtualClock = false;
    std::uint64_t virtualNowMs = 0;
    std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
    std::uint64_t realBaseMs = 0;
    std::uint64_t pausedMs = 0;
};

// The one simulated card of the process.
CardState &Card();

// Each of the following expects `m` held.
// Puts the card and the clock in their state after VexaSimReset (keeps the open count).
void ResetLocked(CardState &c);
std::uint64_t NowLocked(const CardState &c);
// Lets the source produce the records of the time since its last call.
void AccrueLocked(CardState &c);
// Appends records behind the buffer's content; the excess past the capacity is dropped and
// sets the overflow flags.
void QueueLocked(CardState &c, const RawSample *samples, std::size_t count);
// The built-in source (calibration records only).
std::shared_ptr<SampleSource> MakeCalibrationSource();

}  // namespace vexa::sim::detail
