// The shape every locked acquisition operation shares: the common card checks, then the card lock
// held for the work and released once on every path (the guard's destructor). Operations that
// call other exported card operations while they hold the lock simply call them: the lock is
// re-entrant and each inner call takes and releases it once more.
#pragma once

#include <bit>
#include <cstdint>

#include "board/board.h"

namespace vexa {

// Request buffers and sample records are exchanged with the driver as they lie in memory; the
// card's byte order is little-endian, and so is every build's.
static_assert(std::endian::native == std::endian::little, "the card's records are little-endian");

// Runs work(guard) with the card checked and locked; 0 when the checks fail (no lock taken).
template <typename Work>
std::int32_t Locked(std::uint32_t card, Work &&work) {
    CardGuard guard(card);
    if (!guard.ok()) return 0;
    return work(guard);
}

}  // namespace vexa
