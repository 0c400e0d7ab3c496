// The process-wide table of card slots and the discipline every card operation follows:
// the common card checks, then the card's named lock held for the work, released once on every
// path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/host.h"
#include "vexa.h"

namespace vexa {

constexpr std::uint32_t kBoardCount = 5;

// One card's record. Fields are atomics because a few readers (VexaGetFPGAVersion,
// VexaProcessSamples) read them without the card lock: each field is then seen whole, old or
// new. Writers hold the card lock (or the registry lock, for open and close). Relaxed order is
// enough: no field publishes another.
struct BoardSlot {
    std::atomic<PortRecord *> defaultPort{nullptr};
    std::atomic<host::Handle> device{0};
    std::atomic<std::int32_t> inUse{0};
    std::atomic<std::int32_t> resolutionCode{0};
    std::atomic<std::int32_t> fValue{0};
    std::atomic<std::uint32_t> samplePeriod{0};
    std::atomic<std::int32_t> calValue{0};
    std::atomic<double> sampleRateOffset{0.0};
    std::atomic<std::uint32_t> countsPerRev1{0};
    std::atomic<std::uint32_t> countsPerRev2{0};
    std::atomic<std::uint32_t> zeroOffset1{0};
    std::atomic<std::uint32_t> zeroOffset2{0};
    std::atomic<std::uint8_t> motorPower1{0};
    std::atomic<std::uint8_t> motorPower2{0};
    std::atomic<std::uint16_t> firmwareVersion{0};
    std::atomic<std::int32_t> cardModel{0};
    std::atomic<host::Handle> lock{0};
};

struct BoardTable {
    BoardSlot slots[kBoardCount];
};

BoardTable &Boards();

template <typename T>
inline T Load(const std::atomic<T> &field) {
    return field.load(std::memory_order_relaxed);
}
template <typename T, typename V>
inline void Store(std::atomic<T> &field, V value) {
    field.store(static_cast<T>(value), std::memory_order_relaxed);
}

// The common card checks: index at most 4, slot in use, device handle present, in that order.
// On success returns the slot, otherwise null.
BoardSlot *CardChecks(std::uint32_t card);

// Runs the common card checks and takes the card lock; `ok()` tells whether both succeeded.
// The lock is released exactly once when the guard goes out of scope. A guard whose wait ended
// after another thread closed (or closed and reopened) the card gives the lock back at once and
// is not ok, so the operation never touches a device or lock that is gone.
class CardGuard {
public:
    explicit CardGuard(std::uint32_t card);
    ~CardGuard();
    CardGuard(const CardGuard &) = delete;
    CardGuard &operator=(const CardGuard &) = delete;

    bool ok() const { return slot_ != nullptr; }
    BoardSlot &slot() const { return *slot_; }
    host::Handle device() const { return Load(slot_->device); }

    struct LockRef;  // shared handle of one slot's lock (board.cpp)

private:
    BoardSlot *slot_ = nullptr;
    std::shared_ptr<LockRef> held_;
};

}  // namespace vexa
