// Many threads on the simulated card through the POSIX backend: on one card, on five cards at
// once, and racing a close and reopen. Each thread runs a bounded number of rounds on the
// virtual clock (pauses cost no time). Afterwards every card lock is free, no handle is left
// open, every record was delivered whole and exactly once, and every value read back is one a
// thread wrote, never a mixture.
#if defined(VEXA_SIMULATOR) && !defined(_WIN32)

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "board_sim_fixture.h"
#include "sim/card.h"
#include "stress_support.h"

using namespace vexa::test;

namespace {

// The one sample every conversion thread converts. It lies among the first bins, so the result
// does not depend on what files with more bins, loaded earlier in the process, left behind.
RawSample ConvertedSample() {
    RawSample s = SampleAmongFirstBins();
    s.encoder2 = 1500;
    return s;
}

// The parts of a conversion that depend on the card's settings and the tables; the range bit
// for bit.
struct Converted {
    int32_t result = 0;
    int32_t invalid = 0;
    int32_t uncorrected = 0;
    uint64_t rangeBits = 0;
    double range() const {
        double d;
        std::memcpy(&d, &rangeBits, sizeof d);
        return d;
    }
    auto key() const { return std::tie(result, invalid, uncorrected, rangeBits); }
    bool operator<(const Converted &o) const { return key() < o.key(); }
};

Converted Convert(uint32_t card) {
    const RawSample s = ConvertedSample();
    ProcessedSample p{};
    Converted c;
    c.result = VexaProcessSamples(card, &s, &p, 1);
    c.invalid = p.invalid;
    c.uncorrected = p.uncorrectedRange;
    std::memcpy(&c.rangeBits, &p.range, sizeof c.rangeBits);
    return c;
}

// Runs each function on a thread of its own and waits for all of them.
void RunTogether(const std::vector<std::function<void()>> &work) {
    std::vector<std::thread> threads;
    threads.reserve(work.size());
    for (const auto &w : work) threads.emplace_back(w);
    for (std::thread &t : threads) t.join();
}

class StressSim : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        // The sample period goes through the simulated sensor, so that conversions scale by a
        // real resolution code (128).
        ASSERT_EQ(VexaSimAttachSensor(kCom), 1);
        ASSERT_NE(VexaOpenPort(&port_, 9600, kCom), 0);
    }
    void TearDown() override {
        VexaClosePort(&port_);
        SimCardTest::TearDown();
        for (int32_t number : numbers_) {
            EXPECT_TRUE(LockIsFree(number)) << "lock of card number " << number;
            EXPECT_FALSE(LockObjectExists(number)) << "a handle of lock " << number << " was left open";
        }
    }
    uint32_t Open(int32_t number) {
        numbers_.push_back(number);
        const uint32_t card = OpenCard(number);
        EXPECT_EQ(VexaSetSamplePeriod(card, &port_, 650, 1000), 1);
        return card;
    }
    // The cards with no scanner behind them, their handles still bound (VexaSimReset would give
    // the cards back): records come only from the test's queue and, under the calibration
    // set-up, carry the fine-counter period (800).
    static void BareCard() {
        for (std::uint32_t k = 0; k < vexa::sim::kCardCount; ++k) vexa::sim::SetSampleSource(nullptr, k);
    }
    // The conversions each (cal value, table) pair gives, for the checks under load.
    std::set<Converted> Expected(uint32_t card, const std::vector<int32_t> &calValues,
                                 const std::vector<const LookupFile *> &tables) {
        std::set<Converted> out;
        for (int32_t cal : calValues) {
            for (const LookupFile *t : tables) {
                EXPECT_EQ(VexaSetCalValue(card, cal), 1);
                EXPECT_EQ(VexaLoadCalibrationData(card, t->path()), 1);
                out.insert(Convert(card));
            }
        }
        return out;
    }

    static constexpr int kCom = 41;
    PortRecord port_{};
    std::vector<int32_t> numbers_;
};

TEST_F(StressSim, ThreadsOnOneCardKeepRecordsWholeAndValuesUntorn) {
    const uint32_t card = Open(21);
    BareCard();
    const LookupFile tableA(8, 0.0), tableB(8, 5000.0);
    const std::set<Converted> expected = Expected(card, {800}, {&tableA, &tableB});
    ASSERT_EQ(expected.size(), 2u) << "the two tables must give different ranges";
    ASSERT_EQ(VexaSetCalValue(card, 800), 1);

    constexpr uint32_t kRecords = 3000;
    std::vector<RawSample> queued;
    for (uint32_t i = 0; i < kRecords; ++i) queued.push_back(NumberedRecord(i));
    ASSERT_EQ(VexaSimQueueSamples(queued.data(), kRecords), 1);
    VexaSimSetReadLimit(5);  // many small transfers

    std::mutex m;
    std::vector<std::vector<int64_t>> delivered(2);
    std::atomic<uint32_t> total{0};
    std::atomic<int> failures{0};
    auto fail = [&failures](bool bad) { failures += bad ? 1 : 0; };

    auto transfers = [&](int who) {
        std::vector<RawSample> buffer(7);
        for (int round = 0; round < 20000 && total.load() < kRecords; ++round) {
            // Wait-for-all as often as single transfers: near the end, when the other thread
            // takes the last records, it gives up with 0 and the records it had.
            const int32_t mode = round % 2;
            int32_t count = -1;
            const int32_t r = VexaGetBufferedSamples(card, buffer.data(), 7, &count, mode);
            fail(count < 0 || count > 7 || !(r == 1 || (mode == VEXA_WAIT_FOR_ALL && r == 0 && count < 7)));
            for (int32_t i = 0; i < count; ++i) delivered[who].push_back(RecordNumber(buffer[i]));
            total += static_cast<uint32_t>(std::max(count, 0));
        }
    };
    auto controls = [&] {
        for (uint16_t round = 0; round < 400; ++round) {
            fail(VexaLaserOn(card) != 1 || VexaLaserOff(card) != 1);
            fail(VexaSetMotorPower(card, 1 + round % 2, round % 256) != 1);
            fail(VexaClearEncoder(card, 1 + round % 3, round % 2) != 1);
            // Only this thread writes register 0x100: it reads back what it wrote.
            uint16_t value = 0;
            fail(VexaWriteWord(card, 0x100, round) != 1 || VexaReadWord(card, 0x100, &value) != 1 || value != round);
            uint32_t waiting = 0;
            int32_t overflow = -1;
            fail(VexaDataAvailable(card, &waiting) != 1 || VexaGetOverflowStatus(card, &overflow) != 1 ||
                 overflow != 0);
            fail(VexaClearOverflow(card) != 1);
        }
    };
    auto settings = [&] {
        for (uint32_t round = 0; round < 400; ++round) {
            // Encoder settings change under the conversions; the cal value stays 800.
            fail(VexaCalibrateEncoder(card, 1 + round % 2, round, 1000 + round) != 1);
            int32_t cal = 0;
            fail(VexaGetCalValue(card, &cal) != 1 || cal != 800);
            int32_t model = -1;
            fail(VexaGetCardModel(card, &model) != 1 || model != 1);
        }
    };
    auto conversions = [&] {
        for (int round = 0; round < 3000; ++round) {
            const Converted c = Convert(card);
            if (expected.count(c) == 0) {
                std::lock_guard<std::mutex> g(m);
                ADD_FAILURE() << "a conversion saw a table that was neither file: result " << c.result << " range "
                              << c.range();
                return;
            }
        }
    };
    auto loads = [&] {
        for (int round = 0; round < 60; ++round) {
            fail(VexaLoadCalibrationData(card, (round % 2 ? tableB : tableA).path()) != 1);
        }
    };
    RunTogether({[&] { transfers(0); }, [&] { transfers(1); }, controls, settings, conversions, conversions, loads});

    EXPECT_EQ(failures.load(), 0);
    // Each thread got records in the card's order, whole, and together they got each exactly once.
    std::vector<int64_t> all;
    for (const auto &d : delivered) {
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        all.insert(all.end(), d.begin(), d.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(all[i], i) << "record " << i;
}

// A load waits for the conversions still holding the tables it is to write in real time, also
// when the card runs on the virtual clock: those conversions take real time on their threads
// however little the card's pauses cost. Conversions of whole blocks back to back keep the
// tables held all along, so that most loads find the spare set held and have to wait.
TEST_F(StressSim, LoadsWaitForConversionsHeldAcrossThemOnTheVirtualClock) {
    const uint32_t card = Open(22);
    const LookupFile tableA(8, 0.0), tableB(8, 5000.0);
    ASSERT_EQ(VexaLoadCalibrationData(card, tableA.path()), 1);
    const std::vector<RawSample> raw(1 << 16, ConvertedSample());
    std::vector<ProcessedSample> out(raw.size());

    std::atomic<bool> loading{true};
    std::atomic<int> conversions{0}, failedConversions{0};
    std::thread converter([&] {
        while (loading.load()) {
            const int32_t r = VexaProcessSamples(card, raw.data(), out.data(), static_cast<uint32_t>(raw.size()));
            failedConversions += r != 1 ? 1 : 0;
            ++conversions;
        }
    });
    while (conversions.load() == 0) std::this_thread::yield();  // converting before the first load
    constexpr int kLoads = 40;
    int refused = 0;
    for (int round = 0; round < kLoads; ++round)
        refused += VexaLoadCalibrationData(card, (round % 2 ? tableB : tableA).path()) != 1 ? 1 : 0;
    loading = false;
    converter.join();

    EXPECT_EQ(refused, 0) << "of " << kLoads << " loads under " << conversions.load() << " conversions";
    EXPECT_EQ(failedConversions.load(), 0);
}

TEST_F(StressSim, ThreadsOnFiveCardsAtOnceKeepEachCardsSettings) {
    // Five cards under five lock names; they share the one simulated card behind the device.
    const LookupFile tableA(8, 0.0), tableB(8, 5000.0);
    std::array<uint32_t, 5> cards{};
    std::array<std::set<Converted>, 5> expected;
    for (int k = 0; k < 5; ++k) {
        cards[k] = Open(30 + k);
        // Each card's own cal values; 800 is what a calibration on the simulated card measures.
        expected[k] = Expected(cards[k], {700 + 10 * k, 760 + 10 * k, 800}, {&tableA, &tableB});
        ASSERT_EQ(VexaSetCalValue(cards[k], 700 + 10 * k), 1);
    }
    BareCard();  // else a calibration could measure a scene's sample taken under another card's set-up

    std::atomic<int> failures{0};
    std::mutex m;
    auto fail = [&failures](bool bad) { failures += bad ? 1 : 0; };
    std::vector<std::function<void()>> work;
    for (int k = 0; k < 5; ++k) {
        const uint32_t card = cards[k];
        const std::set<int32_t> own = {700 + 10 * k, 760 + 10 * k, 800};
        work.emplace_back([&, card, k] {  // the card's life: set-ups, calibration, transfers, loads
            std::vector<RawSample> buffer(16);
            for (int round = 0; round < 12; ++round) {
                fail(VexaSamplingModeInit(card) != 1);
                const int32_t calibrated = VexaCalibrate(card);
                fail(calibrated != 0 && calibrated != 1);
                fail(VexaSetCalValue(card, 700 + 10 * k + 60 * (round % 2)) != 1);
                fail(VexaSamplingEnable(card) != 1 || VexaSamplingDisable(card) != 1);
                int32_t count = -1;
                const int32_t r = VexaGetBufferedSamples(card, buffer.data(), 16, &count, 0);
                fail(r != 1 && r != 2);
                fail(VexaLoadCalibrationData(card, (round % 2 ? tableB : tableA).path()) != 1);
            }
        });
        work.emplace_back([&, card, k, own] {  // readers of the card's settings and conversions
            for (int round = 0; round < 1500; ++round) {
                int32_t cal = 0;
                if (round % 10 == 0) fail(VexaGetCalValue(card, &cal) != 1 || own.count(cal) == 0);
                const Converted c = Convert(card);
                if (expected[k].count(c) == 0) {
                    std::lock_guard<std::mutex> g(m);
                    ADD_FAILURE() << "card " << k
                                  << " converted with another card's cal value or a torn table: " << c.range();
                    return;
                }
            }
        });
    }
    RunTogether(work);
    EXPECT_EQ(failures.load(), 0);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(VexaClose(cards[k]), 1);
}

TEST_F(StressSim, OperationsRacingCloseAndReopenFailCleanly) {
    uint32_t card = Open(50);
    const LookupFile table(8);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> succeeded{0}, refused{0};
    auto tally = [&](int32_t r, std::initializer_list<int32_t> allowed) {
        if (std::find(allowed.begin(), allowed.end(), r) == allowed.end()) ++bad;
        (r == 0 ? refused : succeeded)++;
    };
    auto worker = [&](int who) {
        std::vector<RawSample> buffer(4);
        ProcessedSample out[4];
        for (int round = 0; !done.load() && round < 30000; ++round) {
            switch ((round + who) % 8) {
            case 0: tally(VexaLaserOn(0), {0, 1}); break;
            case 1: tally(VexaResetBoard(0), {0, 1}); break;
            case 2: {
                int32_t count = -1;
                // Now and then a wait for records that never come: it holds the lock through 500
                // empty transfers while the closer waits.
                const int32_t mode = round % 64 == 2 ? VEXA_WAIT_FOR_ALL : 0;
                tally(VexaGetBufferedSamples(0, buffer.data(), 4, &count, mode), {0, 1, 2});
                break;
            }
            case 3: tally(VexaProcessSamples(0, buffer.data(), out, 4), {0, 1, 2}); break;
            case 4: tally(VexaLoadCalibrationData(0, table.path()), {0, 1}); break;
            case 5: tally(VexaSetCalValue(0, 800), {0, 1}); break;
            case 6: {
                uint16_t word = 0;
                tally(VexaGetFPGAVersion(0, &word), {0, 1});
                break;
            }
            default: tally(VexaClearSampleBuffer(0), {0, 1}); break;
            }
        }
    };
    auto closer = [&] {
        for (int round = 0; round < 200; ++round) {
            if (VexaClose(card) != 1) ++bad;
            const int32_t again = VexaOpen(50, nullptr);
            if (again != 0) ++bad;  // the only card: it comes back into slot 0
            card = 0;
            std::this_thread::yield();
        }
        done = true;
    };
    RunTogether({[&] { worker(0); }, [&] { worker(3); }, [&] { worker(5); }, closer});
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(succeeded.load(), 0);
    EXPECT_GT(refused.load(), 0);  // operations did meet the card closed
    EXPECT_EQ(VexaClose(0), 1);
    EXPECT_EQ(VexaClose(0), 0);
}

// The state of a thread of this process, as the kernel reports it ('S': asleep, here in the
// wait for the card's lock).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST_F(StressSim, AThreadWaitingForACardThatIsClosedFailsWithoutTouchingIt) {
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "closed and opened again" : "closed");
        const uint32_t card = Open(60);
        const unsigned laserOns = VexaSimRequestCount(IOCTL_LASER_ON);
        std::atomic<pid_t> waiter{0};
        std::atomic<int32_t> result{-1};
        std::thread other;
        {
            vexa::CardGuard holder(card);  // this thread holds the card's lock
            ASSERT_TRUE(holder.ok());
            other = std::thread([&] {
                waiter = static_cast<pid_t>(syscall(SYS_gettid));
                result = VexaLaserOn(card);
            });
            // Until the other thread sleeps in its wait for the lock (a few ms of real time).
            for (int i = 0; i < 5000 && (waiter.load() == 0 || ThreadState(waiter.load()) != 'S'); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(ThreadState(waiter.load()), 'S');
            EXPECT_EQ(VexaClose(card), 1);  // re-enters the lock, closes the device and the lock
            if (reopen) {
                EXPECT_EQ(VexaOpen(60, nullptr), static_cast<int32_t>(card));
            }
        }  // the waiter gets the lock now, of a card that is gone
        other.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(VexaSimRequestCount(IOCTL_LASER_ON), laserOns) << "the waiter used the card";
        if (reopen) {
            EXPECT_EQ(VexaClose(card), 1);
        }
        EXPECT_FALSE(LockObjectExists(60)) << "the closed lock outlived its last waiter";
    }
}

}  // namespace

#endif
