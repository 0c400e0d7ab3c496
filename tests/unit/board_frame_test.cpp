// The board table and its call discipline on the scripted host: initial settings, the common
// card checks, the lock taken and given back once per operation, re-entry, and operations
// that waited for a card closed meanwhile.
#include <atomic>
#include <climits>
#include <map>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "support/card_operations.h"

using namespace vexa;
using namespace vexa::test;

namespace {

class BoardFrame : public BoardTest {};

TEST_F(BoardFrame, DllInitEmptiesEverySlotButKeepsItsCalValue) {
    for (std::uint32_t i = 0; i < kBoardCount; ++i) {
        Store(Slot(i).inUse, 1);
        Store(Slot(i).calValue, 700 + static_cast<int>(i));
    }
    EXPECT_EQ(VexaDllInit(), 1);
    for (std::uint32_t i = 0; i < kBoardCount; ++i) {
        EXPECT_TRUE(SlotEmpty(i)) << i;
        EXPECT_EQ(Load(Slot(i).calValue), 700 + static_cast<int>(i)) << i;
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

// Lock takes of one call of the board's own operations on an open card.
const std::map<std::string, unsigned> kBoardLockTakes = {
    {"ResetBoard", 1}, {"GetFPGAVersion", 0}, {"GetCardModel", 1}, {"Close", 1}};

TEST_F(BoardFrame, CommonChecksFailBeforeAnyLockOrRequest) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    ASSERT_EQ(VexaOpen(1, nullptr), 1);
    ASSERT_EQ(VexaClose(1), 1);
    Store(Slot(3).inUse, 1);  // in use without a device handle
    host.clearEvents();
    struct Index {
        const char *what;
        uint32_t card;
    };
    for (Index idx : {Index{"index 5", 5}, Index{"index 0xFFFFFFFF", 0xFFFFFFFFu}, Index{"never opened", 2},
                      Index{"closed", 1}, Index{"no device", 3}}) {
        for (const CardOp &op : CardOperations()) {
            SCOPED_TRACE(std::string(op.name) + ", " + idx.what);
            Outs o;
            EXPECT_EQ(op.call(idx.card, o), 0);
            EXPECT_TRUE(o.Untouched());
            EXPECT_TRUE(host.events().empty());
        }
    }
    Store(Slot(3).inUse, 0);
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
        for (const CardOp &op : CardOperations()) {
            const auto takes = kBoardLockTakes.find(op.name);
            if (takes == kBoardLockTakes.end()) continue;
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
            EXPECT_EQ(Takes(), takes->second);
            EXPECT_EQ(Releases(), takes->second);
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
