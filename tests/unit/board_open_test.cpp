// Card open, reset and close on the scripted host: the steps of an open and of a close, the
// lock name, every way an open can fail and what it leaves, and concurrent opens.
#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>

#include "board_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// The tests open and close cards on a scripted host and compare the recorded steps, the slot's
// fields and the number of handles left open. An open gets the device, claims a free slot, creates
// the lock, resets the card under it, then reads the firmware word twice, the second time for the
// model. When a step after the claim fails, the open undoes its work through the close path, which
// is why many tests expect a second reset. BoardTest supplies the host, a firmware word of 1 and
// the final closing of every slot.
class BoardOpen : public BoardTest {};

// A compact trace: "open", "mutex NAME", "take", "release", "close", and request names.
std::vector<std::string> Trace(const ScriptedHost &host) {
    std::vector<std::string> out;
    for (const Event &e : host.events()) {
        switch (e.kind) {
        case Event::OpenDevice: out.push_back("open " + e.name); break;
        case Event::CreateMutex: out.push_back("mutex " + e.name); break;
        case Event::LockTake: out.push_back("take"); break;
        case Event::LockRelease: out.push_back("release"); break;
        case Event::CloseHandle: out.push_back("close"); break;
        case Event::Request:
            // A request of any other code shows up as "request", so an unexpected one breaks the
            // comparison instead of being skipped.
            out.push_back(e.code == IOCTL_RESET_BOARD        ? "reset"
                          : e.code == IOCTL_GET_FPGA_VERSION ? "firmware"
                                                             : "request");
            break;
        default: out.push_back("other"); break;
        }
    }
    return out;
}

TEST_F(BoardOpen, OpenClaimsTheFirstSlotResetsAndReadsTheFirmwareTwice) {
    PortRecord port{};
    // The result is the slot index, 0, not the card number 7.
    ASSERT_EQ(VexaOpen(7, &port), 0);
    const std::vector<std::string> expected = {
        "open \\\\.\\QV7200", "mutex MUTEX_QV7200_7", "take", "reset", "release",
        "firmware",  // read without the lock
        "take", "firmware", "release"};
    EXPECT_EQ(Trace(host), expected);
    BoardSlot &s = Slot(0);
    EXPECT_EQ(Load(s.inUse), 1);
    // Relies on the order checked above: event 0 opened the device and event 1 created the lock.
    EXPECT_EQ(host::HandleValue(Load(s.device)), host.events()[0].handle);
    EXPECT_EQ(host::HandleValue(Load(s.lock)), host.events()[1].handle);
    // The slot keeps the caller's pointer itself, not a copy of the record.
    EXPECT_EQ(Load(s.defaultPort), &port);
    EXPECT_EQ(Load(s.firmwareVersion), 1);
    EXPECT_EQ(Load(s.cardModel), 1);
}

TEST_F(BoardOpen, TheCardNumberOnlyNamesTheLock) {
    struct Case {
        int32_t number;
        const char *name;
    };
    // The number goes into the name as signed decimal, with no range check, right down to INT_MIN.
    for (Case c : {Case{0, "MUTEX_QV7200_0"}, Case{7, "MUTEX_QV7200_7"}, Case{-1, "MUTEX_QV7200_-1"},
                   Case{INT_MIN, "MUTEX_QV7200_-2147483648"}, Case{INT_MAX, "MUTEX_QV7200_2147483647"}}) {
        SCOPED_TRACE(c.name);
        host.clearEvents();
        // Slot 0 each time, whatever the number, because every pass closes the card again.
        ASSERT_EQ(VexaOpen(c.number, nullptr), 0);
        std::vector<std::string> names;
        for (const Event &e : host.events())
            if (e.kind == Event::CreateMutex) names.push_back(e.name);
        EXPECT_EQ(names, std::vector<std::string>{c.name});
        EXPECT_EQ(VexaClose(0), 1);
    }
}

TEST_F(BoardOpen, CloseResetsUnderTheLockThenClosesDeviceAndLock) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    host.clearEvents();
    host.failRequest(IOCTL_RESET_BOARD, 0, 1);  // its outcome is not examined
    EXPECT_EQ(VexaClose(0), 1);
    // The first close is the device, done while the lock is held. The second is the lock's own
    // handle, which must stay open until the release.
    EXPECT_EQ(Trace(host), (std::vector<std::string>{"take", "reset", "close", "release", "close"}));
    EXPECT_TRUE(SlotEmpty(0));
    EXPECT_EQ(Load(Slot(0).firmwareVersion), 1);  // kept after the close
    EXPECT_EQ(host.openHandles(), 0);
    // Closing an empty slot returns 0, so a second close does no harm but is reported.
    EXPECT_EQ(VexaClose(0), 0);
    EXPECT_EQ(VexaOpen(0, nullptr), 0);  // the same slot again
}

TEST_F(BoardOpen, AbsentDriverFailsBeforeAnythingElse) {
    host.devicePresent = false;
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    // The device is opened first, so without a driver no slot is claimed and no lock is created.
    EXPECT_EQ(Trace(host), std::vector<std::string>{"open \\\\.\\QV7200"});
    for (std::uint32_t i = 0; i < kBoardCount; ++i) EXPECT_TRUE(SlotEmpty(i));
}

TEST_F(BoardOpen, AFirmwareWordOfNoModelIsRefusedAndTheSlotEmptied) {
    host.answerFirmwareWord(2);
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_TRUE(SlotEmpty(0));
    // SlotEmpty looks only at the in-use flag, the device and the lock. The word and the model
    // read by the refused open stay in the slot.
    EXPECT_EQ(Load(Slot(0).firmwareVersion), 2);
    EXPECT_EQ(Load(Slot(0).cardModel), 255);
    EXPECT_EQ(host.requestCount(IOCTL_RESET_BOARD), 2u);  // by the open and by the close
    EXPECT_EQ(host.openHandles(), 0);
    EXPECT_EQ(host.lockDepth(), 0);
}

TEST_F(BoardOpen, AFailedStepAfterTheClaimEmptiesTheSlot) {
    struct Case {
        const char *what;
        std::uint32_t code;
        unsigned after;
    };
    // The last number is how many requests of that code succeed first. The firmware and model
    // reads share one code, so 0 fails the first read and 1 the second.
    for (Case c : {Case{"reset", IOCTL_RESET_BOARD, 0}, Case{"firmware read", IOCTL_GET_FPGA_VERSION, 0},
                   Case{"model read", IOCTL_GET_FPGA_VERSION, 1}}) {
        SCOPED_TRACE(c.what);
        host.clearEvents();
        // Only one request fails, so in the reset case the close's own reset goes through.
        host.failRequest(c.code, c.after, 1);
        EXPECT_EQ(VexaOpen(0, nullptr), -1);
        EXPECT_TRUE(SlotEmpty(0));
        EXPECT_EQ(host.openHandles(), 0);
        EXPECT_EQ(host.lockDepth(), 0);
        EXPECT_EQ(Takes(), Releases());
        EXPECT_EQ(host.requestCount(IOCTL_RESET_BOARD), 2u);  // the close resets once more
        // Opening again shows that the slot can be reused and that the scripted failure is spent.
        ASSERT_EQ(VexaOpen(0, nullptr), 0);
        ASSERT_EQ(VexaClose(0), 1);
    }
}

TEST_F(BoardOpen, ALockThatCannotBeCreatedFailsTheOpen) {
    host.mutexCreationFails = true;
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_TRUE(SlotEmpty(0));
    // The device was already open when the lock failed, so it has to be closed as well.
    EXPECT_EQ(host.openHandles(), 0);
    EXPECT_EQ(host.requestCodes(), std::vector<std::uint32_t>{});  // never operated without a lock
    host.mutexCreationFails = false;
    EXPECT_EQ(VexaOpen(0, nullptr), 0);
}

TEST_F(BoardOpen, TheSixthOpenFindsNoSlotAndClosesItsDevice) {
    // Slots are filled from the lowest up, so here card number and slot index agree.
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(VexaOpen(i, nullptr), i);
    host.clearEvents();
    EXPECT_EQ(VexaOpen(5, nullptr), -1);
    const std::vector<Event> ev = host.events();
    // No lock creation among the events: the search for a slot comes before it.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event::OpenDevice);
    EXPECT_EQ(ev[1].kind, Event::CloseHandle);
    EXPECT_EQ(ev[1].handle, ev[0].handle);
    EXPECT_EQ(host.openHandles(), 10);  // five devices, five locks
}

TEST_F(BoardOpen, ModelFollowsTheFirmwareWord) {
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    struct Case {
        std::uint16_t word;
        int32_t model;
    };
    // 0x0102 has 1 in its high byte and still gives 255. That value means no model, yet the query
    // succeeds; only an open refuses it.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{0x0102, 255}, Case{2, 255}}) {
        SCOPED_TRACE(c.word);
        host.answerFirmwareWord(c.word);
        int32_t model = -1;
        std::uint16_t word = 0xFFFF;
        EXPECT_EQ(VexaGetCardModel(0, &model), 1);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(VexaGetFPGAVersion(0, &word), 1);
        EXPECT_EQ(word, c.word);
    }
    // Two failures, one for each of the two calls below.
    host.failRequest(IOCTL_GET_FPGA_VERSION, 0, 2);
    int32_t model = -1;
    std::uint16_t word = 0xFFFF;
    EXPECT_EQ(VexaGetCardModel(0, &model), 0);
    EXPECT_EQ(VexaGetFPGAVersion(0, &word), 0);
    // On failure neither output is written, so both keep their starting values.
    EXPECT_EQ(model, -1);
    EXPECT_EQ(word, 0xFFFF);
}

TEST_F(BoardOpen, ConcurrentOpensNeverClaimOneSlot) {
    // The device opens let every thread through at once, so that the claims meet.
    class Gate : public ScriptedHost {
    public:
        std::atomic<int> waiting{0};
        int threads = 0;
        host::Handle openDevice(const char *path) override {
            // Opens the device before waiting, so that the slot claim is the next step for every
            // thread once the gate lets go.
            host::Handle h = ScriptedHost::openDevice(path);
            waiting.fetch_add(1);
            while (waiting.load() < threads) std::this_thread::yield();
            return h;
        }
    } gate;
    // Declared after the gate, so it is destroyed first and the gate outlives its installation.
    HostInstall useGate(gate);
    gate.answerFirmwareWord(1);
    constexpr int kThreads = 8;
    gate.threads = kThreads;
    // Whether two claims collide depends on timing, so the race is run many times.
    for (int round = 0; round < 200; ++round) {
        // Without this the count would still be 8 from the round before, and the gate would hold
        // nobody back.
        gate.waiting = 0;
        // -2 is neither a slot nor the failure value, so a thread that stored no result would be
        // counted as an extra slot.
        std::vector<int32_t> results(kThreads, -2);
        std::vector<std::thread> threads;
        // Each thread gets its own copy of t and writes only its own element, so the results need
        // no lock.
        for (int t = 0; t < kThreads; ++t) threads.emplace_back([&results, t] { results[t] = VexaOpen(t, nullptr); });
        for (std::thread &t : threads) t.join();
        std::set<int32_t> indices;
        int failures = 0;
        for (int32_t r : results) {
            if (r == -1) {
                ++failures;
            } else {
                EXPECT_TRUE(indices.insert(r).second) << "slot " << r << " claimed twice";
            }
        }
        EXPECT_EQ(indices.size(), 5u);
        EXPECT_EQ(failures, kThreads - 5);
        // Five devices and five locks: the three threads that found no slot have closed their
        // devices again.
        EXPECT_EQ(gate.openHandles(), 10);
        for (std::uint32_t i = 0; i < kBoardCount; ++i) EXPECT_EQ(VexaClose(i), 1);
        // Stops the test here, since handles left over would spoil the counts of the next round.
        ASSERT_EQ(gate.openHandles(), 0);
    }
}

}  // namespace
