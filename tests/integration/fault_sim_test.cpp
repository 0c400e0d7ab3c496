// Faults of the simulated card at every request in turn. For each operation, a clean run counts
// the requests it makes of each control code; then, on a fresh card each time, the request at
// each position of each code fails once (VexaSimFailRequest), and the operation must return its
// failure result (or, where it does not examine a step, its documented result), give its lock
// back, free every transfer buffer it took, and leave the card working: the same operation right
// after succeeds.
#if defined(VEXA_SIMULATOR) && !defined(_WIN32)

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/transfer.h"
#include "board_sim_fixture.h"
#include "stress_support.h"
#include "support/card_operations.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// Transfer buffers taken and given back.
struct Buffers {
    static inline std::atomic<int> taken{0};
    static inline std::atomic<int> returned{0};
    static void *allocate(std::size_t bytes) {
        ++taken;
        return std::malloc(bytes);
    }
    static void release(void *p) {
        ++returned;
        std::free(p);
    }
};
const TransferMemory kBuffers = {Buffers::allocate, Buffers::release};

constexpr int32_t kNumber = 61;
constexpr int kCom = 43;

// One operation under test, on the card opened into `card` (or, for the open itself, none).
struct Fault {
    uint32_t code;
    unsigned position;  // 0: the first request of that code the operation makes
};
struct FaultOp {
    const char *name;
    bool opensItself;                                          // the operation is VexaOpen
    std::function<void(uint32_t card)> prepare;                // before each run
    std::function<int32_t(uint32_t card)> run;                 // the operation itself
    int32_t clean;                                             // the result without a fault
    std::function<int32_t(Fault)> expected;                    // the result with this fault
    std::function<void(uint32_t card, Fault, int32_t)> check;  // what else the fault leaves
};

class FaultSim : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        SetTransferMemory(&kBuffers);
    }
    void TearDown() override {
        SetTransferMemory(nullptr);
        VexaClosePort(&port_);
        SimCardTest::TearDown();
        EXPECT_TRUE(LockIsFree(kNumber));
        EXPECT_FALSE(LockObjectExists(kNumber));
    }
    // A fresh card, clock and request count for every run.
    uint32_t Fresh(bool open, uint16_t firmware = 1) {
        for (uint32_t i = 0; i < 5; ++i) VexaClose(i);
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        VexaSimSetFirmwareWord(firmware);
        if (!open) return 0;
        const int32_t card = VexaOpen(kNumber, nullptr);
        EXPECT_EQ(card, 0);
        return static_cast<uint32_t>(card);
    }

    // Runs op once cleanly, then once for every request it makes with that request failing.
    void Exercise(const FaultOp &op, uint16_t firmware = 1) {
        SCOPED_TRACE(op.name);
        uint32_t card = Fresh(!op.opensItself, firmware);
        op.prepare(card);
        const auto before = RequestCounts();
        ASSERT_EQ(op.run(card), op.clean) << "clean run";
        const auto after = RequestCounts();
        unsigned cases = 0;
        for (uint32_t code : kControlCodes) {
            for (unsigned position = 0; position < after.at(code) - before.at(code); ++position) {
                const Fault f{code, position};
                SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << code << std::dec << " #" << position);
                card = Fresh(!op.opensItself, firmware);
                op.prepare(card);
                Buffers::taken = Buffers::returned = 0;
                VexaSimFailRequest(code, position, 1);
                const int32_t r = op.run(card);
                VexaSimFailRequest(code, 0, 0);
                EXPECT_EQ(r, op.expected(f));
                EXPECT_EQ(Buffers::taken.load(), Buffers::returned.load()) << "a transfer buffer was not freed";
                EXPECT_TRUE(LockIsFree(kNumber)) << "the lock was not given back";
                if (op.check) op.check(card, f, r);
                // The card works on: the same operation, prepared again, succeeds.
                if (op.opensItself) {
                    int32_t model = -1;
                    EXPECT_EQ(VexaGetCardModel(0, &model), 0);
                    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_) << "the failed open kept the device";
                    EXPECT_FALSE(LockObjectExists(kNumber)) << "the failed open kept its lock";
                } else {
                    op.prepare(card);
                }
                EXPECT_EQ(op.run(card), op.clean) << "the next call";
                ++cases;
            }
        }
        EXPECT_GT(cases, 0u);
        Fresh(false);
    }

    PortRecord port_{};
};

TEST_F(FaultSim, OpenFailsAtEveryRequestAndLeavesNoSlotHandleOrLock) {
    Exercise({"VexaOpen", true, [](uint32_t) {}, [](uint32_t) { return VexaOpen(kNumber, nullptr); }, 0,
              [](Fault) { return -1; },
              [](uint32_t, Fault, int32_t) {
                  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(VexaResetBoard(i), 0) << "slot " << i << " still open";
              }});
}

TEST_F(FaultSim, CloseDoesNotExamineItsReset) {
    Exercise({"VexaClose", false, [](uint32_t) {}, [](uint32_t c) { return VexaClose(c); }, 1, [](Fault) { return 1; },
              [this](uint32_t card, Fault, int32_t) {
                  EXPECT_EQ(VexaResetBoard(card), 0);  // closed all the same
                  EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_);
                  EXPECT_EQ(VexaOpen(kNumber, nullptr), 0);  // for the next call
              }});
}

TEST_F(FaultSim, EachControlFailsWithItsRequestAndWritesNoOutput) {
    // Out values are written only on success: a sentinel must survive every failure.
    static Outs outs;
    int controls = 0;
    for (const CardOp &op : CardOperations()) {
        if (!op.control) continue;
        ++controls;
        Exercise({op.name, false, [](uint32_t) { outs.Fill(); }, [&op](uint32_t c) { return op.call(c, outs); }, 1,
                  [](Fault) { return 0; }, [](uint32_t, Fault, int32_t) { EXPECT_TRUE(outs.Untouched()); }});
    }
    EXPECT_GT(controls, 0);
}

TEST_F(FaultSim, SamplingModeInitSucceedsWhateverTheCardAnswers) {
    Exercise(
        {"VexaSamplingModeInit", false, [](uint32_t) {}, VexaSamplingModeInit, 1, [](Fault) { return 1; }, nullptr});
}

TEST_F(FaultSim, CalibrateFailsOnlyWhenNoFineCounterPeriodComes) {
    // A set-up step that fails is passed over; the calibration then fails only when the card
    // never samples in its calibration set-up: a sequence broken before register 0x24 (its fifth
    // write) leaves the card in no set-up, and without interrupts or the enable bit it does not
    // sample. A failed transfer fails it at once.
    auto expected = [](Fault f) {
        switch (f.code) {
        case IOCTL_READ_SAMPLES: return 0;
        case IOCTL_ENABLE_INTERRUPTS: return 0;
        case IOCTL_SET_SAMPLE_EN_BIT: return 0;
        case IOCTL_WRITE_WORD: return f.position <= 4 ? 0 : 1;
        default: return 1;
        }
    };
    Exercise({"VexaCalibrate", false, [](uint32_t c) { EXPECT_EQ(VexaSetCalValue(c, 123), 1); }, VexaCalibrate, 1,
              expected,
              [](uint32_t card, Fault, int32_t r) {
                  int32_t cal = 0;
                  EXPECT_EQ(VexaGetCalValue(card, &cal), 1);
                  EXPECT_EQ(cal, r == 1 ? 800 : 123) << "a failed calibration changed the cal value";
                  EXPECT_EQ(VexaSamplingDisable(card), 1);
              }});
}

TEST_F(FaultSim, WaitForAllTransfersKeepWhatArrivedBeforeTheFault) {
    // Ten records, at most three per transfer: four transfers, then the overflow query.
    static std::vector<RawSample> buffer(10);
    static int32_t count;
    auto prepare = [](uint32_t) {
        std::vector<RawSample> records;
        for (uint32_t i = 0; i < 10; ++i) records.push_back(NumberedRecord(i));
        VexaSimQueueSamples(records.data(), 10);
        VexaSimSetReadLimit(3);
        buffer.assign(10, RawSample{});
        count = -1;
    };
    auto run = [](uint32_t c) { return VexaGetBufferedSamples(c, buffer.data(), 10, &count, VEXA_WAIT_FOR_ALL); };
    Exercise({"VexaGetBufferedSamples", false, prepare, run, 1, [](Fault) { return 0; },
              [](uint32_t card, Fault f, int32_t) {
                  const int32_t arrived = f.code == IOCTL_READ_SAMPLES ? 3 * static_cast<int32_t>(f.position) : 10;
                  ASSERT_EQ(count, arrived);
                  for (int32_t i = 0; i < arrived; ++i) EXPECT_EQ(RecordNumber(buffer[i]), i);
                  // Nothing lost or doubled: the records not yet delivered come next.
                  VexaSimSetReadLimit(0);
                  std::vector<RawSample> rest(10);
                  int32_t more = -1;
                  EXPECT_EQ(VexaGetBufferedSamples(card, rest.data(), 10, &more, 0), 1);
                  EXPECT_EQ(more, 10 - arrived);
                  for (int32_t i = 0; i < more; ++i) EXPECT_EQ(RecordNumber(rest[i]), arrived + i);
              }});
}

TEST_F(FaultSim, SamplePeriodOnModelOneFailsAtEitherDivider) {
    auto prepare = [this](uint32_t) {
        VexaClosePort(&port_);
        ASSERT_EQ(VexaSimAttachSensor(kCom), 1);
        ASSERT_NE(VexaOpenPort(&port_, 9600, kCom), 0);
    };
    auto run = [this](uint32_t c) { return VexaSetSamplePeriod(c, &port_, 650, 100000); };
    Exercise({"VexaSetSamplePeriod", false, prepare, run, 1, [](Fault) { return 0; },
              [](uint32_t, Fault f, int32_t) {
                  uint16_t high = 0xFFFF;
                  VexaSimGetRegister(7, &high);
                  // The high half of the sample divider goes out only after the low half.
                  if (f.code == IOCTL_WRITE_WORD && f.position == 0) {
                      EXPECT_EQ(high, 0);
                  }
                  if (f.code == IOCTL_SET_RANGE_DIV) {
                      EXPECT_EQ(high, (100000u * 40u) >> 16);
                  }
                  // The sensor got all three commands all the same.
                  char sent[64] = {};
                  VexaSimSensorReceived(sent, sizeof sent - 1);
                  EXPECT_STREQ(sent, "DA1T2X3S100000\nF650\n");
              }},
             1);
}

}  // namespace

#endif
