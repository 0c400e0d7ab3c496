// What the fuzz targets share: one simulated card opened once for the whole run, the lookup
// tables reset before each input (so that an input's outcome does not depend on the inputs
// before it, and a reported input reproduces alone), and the check that aborts on a broken
// property, which libFuzzer reports like a crash.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "board/board.h"
#include "range/tables.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace vexa::fuzz {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

// The card every conversion uses: opened on the simulated card with a virtual clock, into slot 0.
inline std::uint32_t Card() {
    static const std::uint32_t card = [] {
        VexaDllInit();
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        const std::int32_t index = VexaOpen(0, nullptr);
        Require(index == 0);  // the first slot after VexaDllInit
        // Closed at the end of the run, so that no handle of the card's named lock outlives it.
        std::atexit([] { VexaClose(0); });
        return static_cast<std::uint32_t>(index);
    }();
    return card;
}

inline BoardSlot &Slot() { return Boards().slots[Card()]; }

// Publishes `tables` (all zero by default) as the process-wide lookup tables.
inline void PublishTables(const LookupTables &tables = LookupTables{}) {
    TableWriter writer;
    writer.draft() = tables;
    writer.publish();
}

}  // namespace vexa::fuzz
