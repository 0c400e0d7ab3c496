// Card open, reset and close.
#include <mutex>
#include <string>

#include "api/boundary.h"
#include "board/board.h"
#include "board/registry.h"
#include "board/requests.h"

using namespace vexa;

namespace {

const char kDeviceName[] = "\\\\.\\QV7200";

std::int32_t ModelOfFirmwareWord(std::uint16_t word) { return word == 0 ? 0 : word == 1 ? 1 : 255; }

// An open in progress. It owns the device handle, and from its claim on the slot too, until the
// slot's lock is attached: every way out before, a return or an exception, closes the device
// (and a lock handle not yet attached) and empties the slot again. The claim and the attach run
// under the claim mutex.
class PendingOpen {
public:
    explicit PendingOpen(host::Handle device) : device_(device) {}
    ~PendingOpen() {
        if (complete_) return;
        host::Host &h = host::Active();
        if (lock_ != 0) h.closeHandle(lock_);
        h.closeHandle(device_);
        if (index_ == kBoardCount) return;
        BoardSlot &s = Boards().slots[index_];
        Store(s.device, host::Handle{});
        Store(s.lock, VEXA_INVALID_HANDLE_VALUE);
        registry::BumpGeneration(index_);
        Store(s.inUse, 0);
    }
    PendingOpen(const PendingOpen &) = delete;
    PendingOpen &operator=(const PendingOpen &) = delete;

    void claim(std::uint32_t index, PortRecord *port) {
        BoardSlot &s = Boards().slots[index];
        index_ = index;
        Store(s.device, device_);
        Store(s.defaultPort, port);
        Store(s.inUse, 1);
        registry::BumpGeneration(index);
    }
    void attach(host::Handle lock) {
        lock_ = lock;
        registry::AttachLock(index_, lock);
        complete_ = true;
    }

private:
    host::Handle device_;
    host::Handle lock_{};
    std::uint32_t index_ = kBoardCount;
    bool complete_ = false;
};

std::int32_t CloseCard(std::uint32_t card) {
    {
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        BoardSlot &s = guard.slot();
        // Its result is not examined, and a reset that throws does not keep the card open either.
        api::Unexamined([&] { return ResetRequest(guard.device()); });
        std::lock_guard<std::mutex> g(registry::ClaimMutex());
        host::Active().closeHandle(guard.device());
        Store(s.device, host::Handle{});
        // Operations still waiting for the lock will find the card gone once they get it.
        registry::BumpGeneration(card);
    }  // the lock is released here
    std::lock_guard<std::mutex> g(registry::ClaimMutex());
    registry::DetachLock(card, true);  // closes the mutex handle once no waiter shares it
    Store(Boards().slots[card].inUse, 0);
    return 1;
}

// Gives up the slot of an open that cannot go on: closed as VexaClose does, or, when even its
// lock cannot be taken, emptied without it (nobody has been given the index yet), unless the
// slot no longer holds this open's device.
void Discard(std::uint32_t index, host::Handle device) {
    if (VexaClose(index) == 1) return;
    std::lock_guard<std::mutex> g(registry::ClaimMutex());
    BoardSlot &s = Boards().slots[index];
    if (Load(s.inUse) == 0 || Load(s.device) != device) return;
    host::Active().closeHandle(device);
    Store(s.device, host::Handle{});
    registry::BumpGeneration(index);
    registry::DetachLock(index, true);
    Store(s.inUse, 0);
}

std::int32_t OpenCard(std::int32_t cardNumber, PortRecord *port) {
    // Formed without a fixed buffer: any 32-bit number fits.
    const std::string lockName = "MUTEX_QV7200_" + std::to_string(cardNumber);
    std::unique_lock<std::mutex> claimLock(registry::ClaimMutex(), std::defer_lock);
    host::Host &h = host::Active();
    const host::Handle device = h.openDevice(kDeviceName);
    if (device == host::kInvalidHandle || device == 0) return -1;
    PendingOpen pending(device);
    claimLock.lock();
    std::uint32_t index = 0;
    while (index < kBoardCount && Load(Boards().slots[index].inUse) != 0) ++index;
    if (index == kBoardCount) return -1;
    pending.claim(index, port);
    // A card is never operated without its lock: without one the open fails and the slot is
    // empty again.
    const host::Handle mutex = h.createMutex(lockName.c_str());
    if (mutex == 0) return -1;
    pending.attach(mutex);
    claimLock.unlock();

    BoardSlot &s = Boards().slots[index];
    std::uint16_t word = 0;
    std::int32_t model = 255;
    if (VexaResetBoard(index) == 0 || VexaGetFPGAVersion(index, &word) == 0) {
        Discard(index, device);
        return -1;
    }
    Store(s.firmwareVersion, word);
    if (VexaGetCardModel(index, &model) == 0) {
        Discard(index, device);
        return -1;
    }
    Store(s.cardModel, model);
    if (model != 0 && model != 1) {
        Discard(index, device);
        return -1;
    }
    return static_cast<std::int32_t>(index);
}

}  // namespace

extern "C" {

VEXA_API int32_t VEXA_CALL VexaOpen(int32_t cardNumber, PortRecord *port) {
    return api::Guarded(api::kOpenFailed, [&] { return OpenCard(cardNumber, port); });
}

VEXA_API int32_t VEXA_CALL VexaClose(uint32_t card) {
    return api::Guarded(api::kFailed, [&] { return CloseCard(card); });
}

VEXA_API int32_t VEXA_CALL VexaResetBoard(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        return ResetRequest(guard.device());
    });
}

VEXA_API int32_t VEXA_CALL VexaGetFPGAVersion(uint32_t card, uint16_t *word) {
    return api::Guarded(api::kFailed, [&] {
        BoardSlot *s = CardChecks(card);
        if (s == nullptr || word == nullptr) return 0;
        std::uint16_t value = 0;
        if (FirmwareWordRequest(Load(s->device), &value) == 0) return 0;
        *word = value;
        return 1;
    });
}

VEXA_API int32_t VEXA_CALL VexaGetCardModel(uint32_t card, int32_t *model) {
    return api::Guarded(api::kFailed, [&] {
        if (model == nullptr) return 0;
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        std::uint16_t word = 0;
        if (VexaGetFPGAVersion(card, &word) == 0) return 0;
        *model = ModelOfFirmwareWord(word);
        return 1;
    });
}

}  // extern "C"
