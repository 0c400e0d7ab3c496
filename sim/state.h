// The simulated cards' state, shared by the request handler (card.cpp), the clock (clock.cpp),
// the sample buffer (samples.cpp) and the control API (control.cpp).
//
// Five cards (kCardCount), each with a state of its own behind its own mutex, so that five
// programs' threads on five cards never wait for one another; one clock for all of them behind
// a mutex of its own. Lock order: a card's lock, then the clock's, then the device log's.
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

// One card. Every field is guarded by `m`.
struct CardState {
    std::mutex m;

    // Device and card.
    bool present = true;
    bool bound = false;       // an open handle holds the card; VexaSimReset frees it
    std::uint64_t epoch = 0;  // moved on by VexaSimReset: handles bound before it no longer reach the card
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
    std::uint32_t fineCounterPeriod = kDefaultFineCounterPeriod;
    std::uint32_t readLimit = 0;
    std::uint32_t transfers = 0;  // IOCTL_READ_SAMPLES answered

    // Test instrumentation.
    std::map<std::uint32_t, Fault> faults;
    std::map<std::uint32_t, RequestLog> log;

    // Sample generation: the source and the start of the interval it has not yet produced.
    std::shared_ptr<SampleSource> source;
    std::uint64_t sourceSinceMs = 0;
};

// The clock of every card. Guarded by `m`.
struct ClockState {
    std::mutex m;
    // Virtual time, or real time counted from realBase (realBaseMs at that point).
    bool virtualClock = false;
    std::uint64_t virtualNowMs = 0;
    std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
    std::uint64_t realBaseMs = 0;
    std::uint64_t pausedMs = 0;
};

// Card `index` (below kCardCount).
CardState &Card(std::uint32_t index);
ClockState &Clock();

// Each of the following expects the card's `m` held.
// Puts the card in its state after VexaSimReset: bare, and bound to no handle (the handles bound
// before keep their epoch, which no longer matches).
void ResetLocked(CardState &c);
// Lets the source produce the records of the time since its last call.
void AccrueLocked(CardState &c);
// Appends records behind the buffer's content; the excess past the capacity is dropped and
// sets the overflow flags.
void QueueLocked(CardState &c, const RawSample *samples, std::size_t count);
// The built-in source (calibration records only).
std::shared_ptr<SampleSource> MakeCalibrationSource();
// The clock back at 0 and real (takes the clock's lock).
void ResetClock();
// Empties the device's log of requests (takes the log's lock).
void ClearDeviceLog();
// The clock's time (expects the clock's lock held).
std::uint64_t ClockNowLocked(const ClockState &clock);

}  // namespace vexa::sim::detail
