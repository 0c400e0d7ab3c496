// Shared set-up of the board unit tests: the scripted host installed, the board table
// initialised, a card that reports firmware word 1, and every slot closed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "support/scripted_host.h"
#include "vexa.h"

namespace vexa::test {

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        VexaDllInit();
        host.answerFirmwareWord(1);
    }
    void TearDown() override {
        for (std::uint32_t i = 0; i < kBoardCount; ++i) VexaClose(i);
        VexaDllInit();
    }

    static BoardSlot &Slot(std::uint32_t i) { return Boards().slots[i]; }
    static bool SlotEmpty(std::uint32_t i) {
        return Load(Slot(i).inUse) == 0 && Load(Slot(i).device) == 0 && Load(Slot(i).lock) == kNoLock;
    }
    // Lock takes and releases recorded since the last clearEvents.
    unsigned Takes() const { return host.count(Event::LockTake); }
    unsigned Releases() const { return host.count(Event::LockRelease); }

    static inline const host::Handle kNoLock = VEXA_INVALID_HANDLE_VALUE;

    ScriptedHost host;
    HostInstall use{host};
};

}  // namespace vexa::test
