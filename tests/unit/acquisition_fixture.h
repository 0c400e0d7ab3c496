// Shared set-up of the acquisition unit tests: a card open on the scripted host, transfer
// buffers counted, a scripted sample feed for IOCTL_READ_SAMPLES, and a readable trace of what
// the library did.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/transfer.h"
#include "board/board.h"
#include "support/scripted_host.h"
#include "vexa.h"

namespace vexa::test {

// Transfer buffers handed out (zeroed, as the library's own allocator hands them out) and given
// back; an allocation can be made to fail. With scanOnRelease, a buffer given back is scanned for
// the bytes written into it: up to the last nonzero byte.
struct CountingMemory {
    static inline int allocations = 0;
    static inline int releases = 0;
    static inline std::vector<std::size_t> sizes;  // every size asked for, failed ones included
    static inline bool failNext = false;
    static inline bool scanOnRelease = false;
    static inline std::size_t lastWrittenBytes = 0;  // of the last buffer scanned
    static inline std::map<void *, std::size_t> live;

    static void *allocate(std::size_t bytes) {
        sizes.push_back(bytes);
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        void *p = std::calloc(1, bytes);
        if (p == nullptr) return nullptr;
        ++allocations;
        live[p] = bytes;
        return p;
    }
    static void release(void *buffer) {
        ++releases;
        const std::size_t bytes = live[buffer];
        live.erase(buffer);
        if (scanOnRelease) {
            const auto *p = static_cast<const unsigned char *>(buffer);
            std::size_t end = bytes;
            while (end > 0 && p[end - 1] == 0) --end;
            lastWrittenBytes = end;
        }
        std::free(buffer);
    }
    static void reset() {
        allocations = releases = 0;
        sizes.clear();
        failNext = false;
        scanOnRelease = false;
        lastWrittenBytes = 0;
    }
};
inline const TransferMemory kCountingMemory = {CountingMemory::allocate, CountingMemory::release};

// A recognisable record: every field derived from i.
inline RawSample Sample(std::uint32_t i, std::uint32_t timeWord = 0) {
    RawSample s{};
    s.status = static_cast<std::uint8_t>(i);
    s.temperatureByte = static_cast<std::uint8_t>(i + 1);
    s.signal = static_cast<std::uint8_t>(i + 2);
    s.rowSelector = static_cast<std::uint8_t>(i + 3);
    s.encoder1 = 1000 + i;
    s.encoder2 = 2000 + i;
    s.timeWord = timeWord != 0 ? timeWord : 0x00400000u + i;
    return s;
}
inline std::vector<RawSample> Samples(std::uint32_t first, std::uint32_t count) {
    std::vector<RawSample> v;
    for (std::uint32_t i = 0; i < count; ++i) v.push_back(Sample(first + i));
    return v;
}
inline bool SameRecords(const RawSample *a, const RawSample *b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(RawSample)) == 0;
}

// Answers IOCTL_READ_SAMPLES piece by piece, as a driver delivering what has arrived: each
// transfer takes the next piece (records, or a failure, or a byte count of its own); once the
// pieces are used up every transfer is empty. Records what each transfer asked for.
class SampleFeed {
public:
    struct Piece {
        std::vector<RawSample> records;
        bool fail = false;
        std::optional<std::uint32_t> reportedBytes;  // what the driver claims to have written
    };

    explicit SampleFeed(ScriptedHost &host) : state_(std::make_shared<State>()) {
        host.respond(IOCTL_READ_SAMPLES, [s = state_](const std::uint8_t *, std::uint32_t inSize, std::uint8_t *out,
                                                      std::uint32_t outSize, std::uint32_t *returned) {
            s->asked.push_back(outSize / sizeof(RawSample));
            s->inSizes.push_back(inSize);
            if (s->pieces.empty()) return 1;
            Piece p = std::move(s->pieces.front());
            s->pieces.pop_front();
            if (p.fail) return 0;
            std::size_t bytes = std::min<std::size_t>(p.records.size() * sizeof(RawSample), outSize);
            if (p.reportedBytes) bytes = std::min<std::size_t>(bytes, *p.reportedBytes);
            if (bytes > 0) std::memcpy(out, p.records.data(), bytes);
            *returned = p.reportedBytes.value_or(static_cast<std::uint32_t>(bytes));
            return 1;
        });
    }

    SampleFeed &records(std::vector<RawSample> r) {
        state_->pieces.push_back(Piece{std::move(r), false, std::nullopt});
        return *this;
    }
    SampleFeed &empty(unsigned times = 1) {
        for (unsigned i = 0; i < times; ++i) state_->pieces.push_back(Piece{});
        return *this;
    }
    SampleFeed &failure() {
        state_->pieces.push_back(Piece{{}, true, std::nullopt});
        return *this;
    }
    SampleFeed &bytes(std::vector<RawSample> r, std::uint32_t reported) {
        state_->pieces.push_back(Piece{std::move(r), false, reported});
        return *this;
    }
    // Records asked for by each transfer so far.
    const std::vector<std::uint32_t> &asked() const { return state_->asked; }
    const std::vector<std::uint32_t> &inSizes() const { return state_->inSizes; }

private:
    struct State {
        std::deque<Piece> pieces;
        std::vector<std::uint32_t> asked;
        std::vector<std::uint32_t> inSizes;
    };
    std::shared_ptr<State> state_;
};

inline const char *RequestName(std::uint32_t code) {
    switch (code) {
    case IOCTL_RESET_BOARD: return "RESET_BOARD";
    case IOCTL_SET_SAMPLE_EN_BIT: return "SET_SAMPLE_EN_BIT";
    case IOCTL_SAMPLING_DISABLE: return "SAMPLING_DISABLE";
    case IOCTL_CLEAR_ENCODER: return "CLEAR_ENCODER";
    case IOCTL_READ_SAMPLES: return "READ_SAMPLES";
    case IOCTL_ENABLE_INTERRUPTS: return "ENABLE_INTERRUPTS";
    case IOCTL_DISABLE_INTERRUPTS: return "DISABLE_INTERRUPTS";
    case IOCTL_READ_WORD: return "READ_WORD";
    case IOCTL_WRITE_WORD: return "WRITE_WORD";
    case IOCTL_SET_THRESHOLD: return "SET_THRESHOLD";
    case IOCTL_CLEAR_OVERFLOW: return "CLEAR_OVERFLOW";
    case IOCTL_CLEAR_SAMPLE_BUFFER: return "CLEAR_SAMPLE_BUFFER";
    case IOCTL_SET_POLL_MODE: return "SET_POLL_MODE";
    case IOCTL_GET_STATUS: return "GET_STATUS";
    case IOCTL_DATA_AVAILABLE: return "DATA_AVAILABLE";
    case IOCTL_LASER_ON: return "LASER_ON";
    case IOCTL_LASER_OFF: return "LASER_OFF";
    case IOCTL_SET_RANGE_DIV: return "SET_RANGE_DIV";
    case IOCTL_GET_FPGA_VERSION: return "GET_FPGA_VERSION";
    case IOCTL_CLEAR_L1_OVERFLOW: return "CLEAR_L1_OVERFLOW";
    case IOCTL_BENCH_PCI_READ: return "BENCH_PCI_READ";
    case IOCTL_GET_DPC_READ_TIME: return "GET_DPC_READ_TIME";
    default: return "?";
    }
}

// One line per request, lock take or release and pause: "take", "release", "pause 50",
// "WRITE_WORD 0036 00a0" (the input as 16-bit words; inputs of more than 4 bytes are left out).
inline std::vector<std::string> Trace(const ScriptedHost &host) {
    std::vector<std::string> out;
    for (const Event &e : host.events()) {
        switch (e.kind) {
        case Event::LockTake: out.push_back("take"); break;
        case Event::LockRelease: out.push_back("release"); break;
        case Event::Pause: out.push_back("pause " + std::to_string(e.code)); break;
        case Event::Request: {
            std::string line = RequestName(e.code);
            if (e.input.size() <= 4) {
                for (std::size_t i = 0; i + 1 < e.input.size(); i += 2) {
                    char word[8];
                    std::snprintf(word, sizeof word, " %04x", e.input[i] | e.input[i + 1] << 8);
                    line += word;
                }
            }
            out.push_back(line);
            break;
        }
        default: out.push_back("other"); break;
        }
    }
    return out;
}

// Deepest lock hold seen in the events recorded so far.
inline int DeepestHold(const ScriptedHost &host) {
    int depth = 0, deepest = 0;
    for (const Event &e : host.events()) {
        if (e.kind == Event::LockTake) deepest = std::max(deepest, ++depth);
        if (e.kind == Event::LockRelease) --depth;
    }
    return deepest;
}

inline std::uint64_t TotalPauseMs(const ScriptedHost &host) {
    std::uint64_t total = 0;
    for (std::uint32_t ms : host.pauses()) total += ms;
    return total;
}

// A card open in slot 0 on the scripted host, its opening events cleared; transfer buffers are
// counted and every one handed out must have been given back by the end of the test.
class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountingMemory::reset();
        SetTransferMemory(&kCountingMemory);
        VexaDllInit();
        host.answerFirmwareWord(1);
        ASSERT_EQ(VexaOpen(3, nullptr), 0);
        host.clearEvents();
    }
    void TearDown() override {
        EXPECT_EQ(host.lockDepth(), 0);
        EXPECT_EQ(CountingMemory::allocations, CountingMemory::releases) << "a transfer buffer was not freed";
        VexaClose(card);
        VexaDllInit();
        SetTransferMemory(nullptr);
    }
    BoardSlot &slot() { return Boards().slots[card]; }
    host::Handle device() { return Load(slot().device); }

    ScriptedHost host;
    HostInstall use{host};
    const std::uint32_t card = 0;
};

}  // namespace vexa::test
