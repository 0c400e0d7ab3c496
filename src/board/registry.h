// Process-local bookkeeping behind the board table: which lock handle each slot's operations
// wait on, and a generation count that changes whenever a slot is opened or emptied, so that an
// operation that waited for the lock can tell whether its card is still the one it checked.
// Used by card open and close; every other operation goes through CardGuard.
#pragma once

#include <cstdint>
#include <mutex>

#include "board/board.h"

namespace vexa::registry {

// Serialises the slot search and claim of VexaOpen against other opens, VexaClose and
// VexaDllInit. Never held while waiting for a card lock.
std::mutex &ClaimMutex();

// Makes `mutex` the lock of slot `index` (slot.lock and the handle operations wait on).
void AttachLock(std::uint32_t index, host::Handle mutex);
// Gives up the slot's lock: slot.lock becomes -1 and the mutex handle is closed as soon as no
// operation still waits on or holds it. With `close` false the handle is forgotten instead.
void DetachLock(std::uint32_t index, bool close);
// Marks the slot's card as gone for every operation that is still waiting for its lock.
void BumpGeneration(std::uint32_t index);

}  // namespace vexa::registry
