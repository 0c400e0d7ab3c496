// Board table, library frame and the locked call discipline.
#include "board/board.h"

#include "api/boundary.h"
#include "board/registry.h"

namespace vexa {

namespace {

BoardTable table;  // zero at load: every slot "never initialised"

const host::Handle kNoLock = static_cast<host::Handle>(VEXA_INVALID_HANDLE_VALUE);

}  // namespace

// The lock one slot's operations share. Waiters keep their own reference, so the handle stays
// valid until the last of them has released it, even when VexaClose runs meanwhile.
struct CardGuard::LockRef {
    host::Handle handle;
    bool close = true;
    explicit LockRef(host::Handle h) : handle(h) {}
    ~LockRef() {
        if (close) host::Active().closeHandle(handle);
    }
};

namespace {

struct SlotLock {
    std::mutex m;
    std::shared_ptr<CardGuard::LockRef> ref;
    std::atomic<std::uint32_t> generation{0};
};

SlotLock slotLocks[kBoardCount];
std::mutex claim;

}  // namespace

BoardTable &Boards() { return table; }

BoardSlot *CardChecks(std::uint32_t card) {
    if (card >= kBoardCount) return nullptr;
    BoardSlot &s = table.slots[card];
    if (Load(s.inUse) == 0) return nullptr;
    if (Load(s.device) == 0) return nullptr;
    return &s;
}

CardGuard::CardGuard(std::uint32_t card) {
    BoardSlot *s = CardChecks(card);
    if (s == nullptr) return;
    SlotLock &sl = slotLocks[card];
    std::shared_ptr<LockRef> ref;
    std::uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> g(sl.m);
        ref = sl.ref;
        generation = sl.generation.load(std::memory_order_acquire);
    }
    if (!ref) return;  // the card was closed between the checks and here
    // The wait's outcome is not examined further: an abandoned lock counts as taken.
    host::Active().waitForever(ref->handle);
    if (sl.generation.load(std::memory_order_acquire) != generation || CardChecks(card) == nullptr) {
        host::Active().releaseMutex(ref->handle);
        return;
    }
    slot_ = s;
    held_ = std::move(ref);
}

CardGuard::~CardGuard() {
    if (held_) host::Active().releaseMutex(held_->handle);
}

namespace registry {

std::mutex &ClaimMutex() { return claim; }

void AttachLock(std::uint32_t index, host::Handle mutex) {
    SlotLock &sl = slotLocks[index];
    std::lock_guard<std::mutex> g(sl.m);
    sl.ref = std::make_shared<CardGuard::LockRef>(mutex);
    Store(table.slots[index].lock, mutex);
}

void DetachLock(std::uint32_t index, bool close) {
    std::shared_ptr<CardGuard::LockRef> ref;
    {
        SlotLock &sl = slotLocks[index];
        std::lock_guard<std::mutex> g(sl.m);
        ref.swap(sl.ref);
        Store(table.slots[index].lock, kNoLock);
    }
    if (ref) ref->close = close;
    // ref's destructor closes the handle unless a waiter still shares it.
}

void BumpGeneration(std::uint32_t index) {
    slotLocks[index].generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace registry

}  // namespace vexa

using namespace vexa;

extern "C" {

VEXA_API int32_t VEXA_CALL VexaDllInit(void) {
    return api::Guarded(api::kFailed, [&] {
        std::lock_guard<std::mutex> g(registry::ClaimMutex());
        for (std::uint32_t i = 0; i < kBoardCount; ++i) {
            BoardSlot &s = table.slots[i];
            // Cards open now are forgotten, not closed: another thread may still be using their
            // device handle, and closing it under that thread would be worse than the leak.
            registry::BumpGeneration(i);
            registry::DetachLock(i, false);
            Store(s.defaultPort, nullptr);
            Store(s.device, host::Handle{});
            Store(s.inUse, 0);
            Store(s.resolutionCode, 0);
            Store(s.fValue, 650);
            Store(s.samplePeriod, 200000u);
            Store(s.sampleRateOffset, 0.0);
            Store(s.countsPerRev1, 2000u);
            Store(s.countsPerRev2, 2000u);
            Store(s.zeroOffset1, 0u);
            Store(s.zeroOffset2, 0u);
            Store(s.motorPower1, 0);
            Store(s.motorPower2, 0);
            Store(s.firmwareVersion, 255);
            Store(s.cardModel, 255);
            Store(s.lock, kNoLock);
        }
        return 1;
    });
}

VEXA_API int32_t VEXA_CALL VexaAddFunc(int32_t value) {
    return api::Guarded(api::kFailed, [&] { return static_cast<int32_t>(static_cast<std::uint32_t>(value) + 42u); });
}

}  // extern "C"
