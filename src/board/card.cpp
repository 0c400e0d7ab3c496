// Card open, reset and close.
#include <string>

#include "board/board.h"
#include "board/registry.h"
#include "board/requests.h"

using namespace vexa;

namespace {

const char kDeviceName[] = "\\\\.\\QV7200";

std::int32_t ModelOfFirmwareWord(std::uint16_t word) { return word == 0 ? 0 : word == 1 ? 1 : 255; }

// Empties a slot whose claim could not be completed. Caller holds the claim mutex.
void ReleaseClaim(std::uint32_t index, host::Handle device) {
    BoardSlot &s = Boards().slots[index];
    host::Active().closeHandle(device);
    Store(s.device, host::Handle{});
    Store(s.lock, VEXA_INVALID_HANDLE_VALUE);
    registry::BumpGeneration(index);
    Store(s.inUse, 0);
}

}  // namespace

extern "C" {

VEXA_API int32_t VEXA_CALL VexaOpen(int32_t cardNumber, PortRecord *port) {
    host::Host &h = host::Active();
    host::Handle device = h.openDevice(kDeviceName);
    if (device == host::kInvalidHandle || device == 0) return -1;
    // Formed without a fixed buffer: any 32-bit number fits.
    const std::string lockName = "MUTEX_QV7200_" + std::to_string(cardNumber);

    std::uint32_t index = kBoardCount;
    {
        std::lock_guard<std::mutex> g(registry::ClaimMutex());
        for (std::uint32_t i = 0; i < kBoardCount; ++i) {
            if (Load(Boards().slots[i].inUse) == 0) {
                index = i;
                break;
            }
        }
        if (index == kBoardCount) {
            h.closeHandle(device);
            return -1;
        }
        BoardSlot &s = Boards().slots[index];
        Store(s.device, device);
        Store(s.defaultPort, port);
        Store(s.inUse, 1);
        registry::BumpGeneration(index);
        host::Handle mutex = h.createMutex(lockName.c_str());
        if (mutex == 0) {
            // A card is never operated without its lock: the open fails and the slot is
            // empty again.
            ReleaseClaim(index, device);
            return -1;
        }
        registry::AttachLock(index, mutex);
    }

    BoardSlot &s = Boards().slots[index];
    std::uint16_t word = 0;
    std::int32_t model = 255;
    if (VexaResetBoard(index) == 0 || VexaGetFPGAVersion(index, &word) == 0) {
        VexaClose(index);
        return -1;
    }
    Store(s.firmwareVersion, word);
    if (VexaGetCardModel(index, &model) == 0) {
        VexaClose(index);
        return -1;
    }
    Store(s.cardModel, model);
    if (model != 0 && model != 1) {
        VexaClose(index);
        return -1;
    }
    return static_cast<int32_t>(index);
}

VEXA_API int32_t VEXA_CALL VexaClose(uint32_t card) {
    {
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        BoardSlot &s = guard.slot();
        ResetRequest(guard.device());  // result not examined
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

VEXA_API int32_t VEXA_CALL VexaResetBoard(uint32_t card) {
    CardGuard guard(card);
    if (!guard.ok()) return 0;
    return ResetRequest(guard.device());
}

VEXA_API int32_t VEXA_CALL VexaGetFPGAVersion(uint32_t card, uint16_t *word) {
    BoardSlot *s = CardChecks(card);
    if (s == nullptr || word == nullptr) return 0;
    std::uint16_t value = 0;
    if (FirmwareWordRequest(Load(s->device), &value) == 0) return 0;
    *word = value;
    return 1;
}

VEXA_API int32_t VEXA_CALL VexaGetCardModel(uint32_t card, int32_t *model) {
    if (model == nullptr) return 0;
    CardGuard guard(card);
    if (!guard.ok()) return 0;
    std::uint16_t word = 0;
    if (VexaGetFPGAVersion(card, &word) == 0) return 0;
    *model = ModelOfFirmwareWord(word);
    return 1;
}

}  // extern "C"
