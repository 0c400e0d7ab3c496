// The board table and its call discipline on the scripted host: initial settings, the common
// card checks, the lock taken and given back once per operation, re-entry, and operations
// that waited for a card closed meanwhile.
#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#include "board_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

class BoardFrame : public BoardTest {};

TEST_F(BoardFrame, DllInitGivesEverySlotItsInitialSettingsButKeepsTheCalValue) {
    for (std::uint32_t i = 0; i < kBoardCount; ++i) {
        BoardSlot &s = Slot(i);
        store(s.defaultPort, reinterpret_cast<PortRecord *>(0x1000));
        store(s.resolutionCode, 3);
        store(s.fValue, 1);
        store(s.samplePeriod, 5u);
        store(s.calValue, 700 + static_cast<int>(i));
        store(s.sampleRateOffset, 1.5);
        store(s.countsPerRev1, 7u);
        store(s.countsPerRev2, 7u);
        store(s.zeroOffset1, 9u);
        store(s.zeroOffset2, 9u);
        store(s.motorPower1, 10);
        store(s.motorPower2, 11);
        store(s.firmwareVersion, 1);
        store(s.cardModel, 1);
    }
    EXPECT_EQ(VexaDllInit(), 1);
    for (std::uint32_t i = 0; i < kBoardCount; ++i) {
        SCOPED_TRACE(i);
        BoardSlot &s = Slot(i);
        EXPECT_TRUE(SlotEmpty(i));
        EXPECT_EQ(load(s.defaultPort), nullptr);
        EXPECT_EQ(load(s.resolutionCode), 0);
        EXPECT_EQ(load(s.fValue), 650);
        EXPECT_EQ(load(s.samplePeriod), 200000u);
        EXPECT_EQ(load(s.calValue), 700 + static_cast<int>(i));
        EXPECT_EQ(load(s.sampleRateOffset), 0.0);
        EXPECT_EQ(load(s.countsPerRev1), 2000u);
        EXPECT_EQ(load(s.countsPerRev2), 2000u);
        EXPECT_EQ(load(s.zeroOffset1), 0u);
        EXPECT_EQ(load(s.zeroOffset2), 0u);
        EXPECT_EQ(load(s.motorPower1), 0);
        EXPECT_EQ(load(s.motorPower2), 0);
        EXPECT_EQ(load(s.firmwareVersion), 255);
        EXPECT_EQ(load(s.cardModel), 255);
    }
    EXPECT_TRUE(host.events().empty());
}

TEST_F(BoardFrame, DllInitForgetsAnOpenCardWithoutClosingIt) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    EXPECT_EQ(VexaDllInit(), 1);
    EXPECT_TRUE(SlotEmpty(0));
    EXPECT_EQ(host.openHandles(), 2);  // device and lock forgotten, not closed
    host.clearEvents();
    EXPECT_EQ(VexaResetBoard(0), 0);
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(VexaOpen(0, nullptr), 0);  // the slot is free again
}

TEST_F(BoardFrame, AddFuncAddsFortyTwoWithWrapAround) {
    struct Case {
        int32_t in, out;
    };
    for (Case c : {Case{0, 42}, Case{-42, 0}, Case{-1, 41}, Case{INT32_MAX, INT32_MIN + 41},
                   Case{INT32_MIN, INT32_MIN + 42}}) {
        EXPECT_EQ(VexaAddFunc(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(host.events().empty());
}

// The board's card operations, with out values they may not write when they fail.
struct Outs {
    uint16_t word = 0xBEEF;
    int32_t model = -7;
};
struct Op {
    const char *name;
    std::function<int32_t(uint32_t, Outs &)> call;
    unsigned takes;  // lock takes of one call on an open card
};
const std::vector<Op> &BoardOperations() {
    static const std::vector<Op> ops = {
        {"ResetBoard", [](uint32_t c, Outs &) { return VexaResetBoard(c); }, 1},
        {"GetFPGAVersion", [](uint32_t c, Outs &o) { return VexaGetFPGAVersion(c, &o.word); }, 0},
        {"GetCardModel", [](uint32_t c, Outs &o) { return VexaGetCardModel(c, &o.model); }, 1},
        {"Close", [](uint32_t c, Outs &) { return VexaClose(c); }, 1},
    };
    return ops;
}

TEST_F(BoardFrame, CommonChecksFailBeforeAnyLockOrRequest) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    ASSERT_EQ(VexaOpen(1, nullptr), 1);
    ASSERT_EQ(VexaClose(1), 1);
    store(Slot(3).inUse, 1);  // in use without a device handle
    host.clearEvents();
    struct Index {
        const char *what;
        uint32_t card;
    };
    for (Index idx : {Index{"index 5", 5}, Index{"index 0xFFFFFFFF", 0xFFFFFFFFu}, Index{"never opened", 2},
                      Index{"closed", 1}, Index{"no device", 3}}) {
        for (const Op &op : BoardOperations()) {
            SCOPED_TRACE(std::string(op.name) + ", " + idx.what);
            Outs o;
            EXPECT_EQ(op.call(idx.card, o), 0);
            EXPECT_EQ(o.word, 0xBEEF);
            EXPECT_EQ(o.model, -7);
            EXPECT_TRUE(host.events().empty());
        }
    }
    store(Slot(3).inUse, 0);
}

TEST_F(BoardFrame, NullOutPointersFailWithoutAnyRequest) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    host.clearEvents();
    EXPECT_EQ(VexaGetFPGAVersion(0, nullptr), 0);
    EXPECT_EQ(VexaGetCardModel(0, nullptr), 0);
    EXPECT_TRUE(host.events().empty());
}

TEST_F(BoardFrame, EachOperationTakesTheLockAsOftenAsItGivesItBack) {
    for (bool fail : {false, true}) {
        for (const Op &op : BoardOperations()) {
            SCOPED_TRACE(std::string(op.name) + (fail ? ", request fails" : ""));
            ASSERT_EQ(VexaOpen(0, nullptr), 0);
            host.clearEvents();
            if (fail) {
                host.failRequest(IOCTL_RESET_BOARD, 0, 1);
                host.failRequest(IOCTL_GET_FPGA_VERSION, 0, 1);
            }
            Outs o;
            int32_t result = op.call(0, o);
            // VexaClose ignores the reset's outcome; the others report the request's.
            EXPECT_EQ(result, fail && std::string(op.name) != "Close" ? 0 : 1);
            EXPECT_EQ(Takes(), op.takes);
            EXPECT_EQ(Releases(), op.takes);
            EXPECT_EQ(host.lockDepth(), 0);
            host.failRequest(IOCTL_RESET_BOARD, 0, 0);
            host.failRequest(IOCTL_GET_FPGA_VERSION, 0, 0);
            VexaClose(0);
        }
    }
}

// Waits without sleeping until the host has recorded `n` lock takes.
void AwaitTakes(const ScriptedHost &host, unsigned n) {
    while (host.count(Event::LockTake) < n) std::this_thread::yield();
}

TEST_F(BoardFrame, TheHolderReentersWhileAnotherThreadWaitsForTheOuterRelease) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    host.clearEvents();
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
    std::thread other;
    {
        CardGuard outer(0);
        ASSERT_TRUE(outer.ok());
        other = std::thread([&] {
            result = VexaResetBoard(0);
            done = true;
        });
        AwaitTakes(host, 2);
        int32_t model = -1;
        EXPECT_EQ(VexaGetCardModel(0, &model), 1);  // re-entry: no deadlock
        EXPECT_EQ(model, 1);
        EXPECT_EQ(host.lockDepth(), 1);
        EXPECT_FALSE(done.load());
    }
    other.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(host.lockDepth(), 0);
    EXPECT_EQ(Takes(), Releases());
}

TEST_F(BoardFrame, AnOperationThatWaitedForACardClosedMeanwhileFailsWithoutTouchingIt) {
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "closed and opened again" : "closed");
        ASSERT_EQ(VexaOpen(0, nullptr), 0);
        host.clearEvents();
        std::atomic<int32_t> result{-1};
        std::thread other;
        {
            CardGuard outer(0);
            ASSERT_TRUE(outer.ok());
            other = std::thread([&] { result = VexaResetBoard(0); });
            AwaitTakes(host, 2);
            EXPECT_EQ(VexaClose(0), 1);
            if (reopen) {
                EXPECT_EQ(VexaOpen(0, nullptr), 0);
            }
        }
        other.join();
        EXPECT_EQ(result.load(), 0);
        // One reset by the close, one by the new open: none from the waiting operation.
        EXPECT_EQ(host.requestCount(IOCTL_RESET_BOARD), reopen ? 2u : 1u);
        EXPECT_EQ(host.lockDepth(), 0);
        VexaClose(0);
        EXPECT_EQ(host.openHandles(), 0);  // the old lock closed once its last waiter let go
    }
}

}  // namespace
