// Sample generation: the card's sample source and the buffer it fills.
#include <algorithm>

#include "sim/state.h"

namespace vexa::sim {

namespace detail {

namespace {

// The low 13 bits of a time word hold the fine count; the coarse count starts at bit 13.
constexpr std::uint32_t kFineMask = 0x1FFF;

bool CalibrationSetup(const CardState &c) { return c.registers[0x20] == 0x90 && c.registers[0x24] == 0x67; }

// The caller holds the card's lock. The registers pointer refers to the card's own array, so the
// snapshot must not be used after that lock is released.
CardSnapshot SnapshotLocked(const CardState &c) {
    CardSnapshot s{};
    s.registers = c.registers.data();
    s.firmwareWord = c.firmwareWord;
    s.laserOn = c.laserOn;
    s.sampleEnableBit = c.sampleEnableBit;
    s.interruptsEnabled = c.interruptsEnabled;
    s.sampling = c.sampleEnableBit && c.interruptsEnabled;
    s.calibrationSetup = CalibrationSetup(c);
    s.pollMode = c.pollMode;
    s.threshold = c.threshold;
    s.rangeDivider = c.rangeDivider;
    s.sampleDivider = std::uint32_t{c.registers[7]} << 16 | c.registers[5];
    s.motor1Power = static_cast<std::uint8_t>(c.registers[3] & 0xFF);
    s.motor2Power = static_cast<std::uint8_t>(c.registers[3] >> 8);
    s.fineCounterPeriod = c.fineCounterPeriod;
    s.room = static_cast<std::uint32_t>(VEXA_SIM_BUFFER_CAPACITY - c.buffer.size());
    s.sinceMs = c.sourceSinceMs;
    return s;
}

// Under the calibration set-up, while sampling, every millisecond brings
// kCalibrationRecordsPerMs records whose only content is the fine bits the card stamps.
class CalibrationSource : public SampleSource {
public:
    void advance(const CardSnapshot &card, std::uint64_t nowMs, std::vector<RawSample> &out) override {
        if (!card.sampling || !card.calibrationSetup || nowMs <= card.sinceMs) return;
        std::uint64_t n = (nowMs - card.sinceMs) * kCalibrationRecordsPerMs;
        // One record more than fits is enough for QueueLocked to see an overflow, and the cap
        // keeps a long undrained gap from building a huge vector: with room for 10, at most 11 are
        // made.
        n = std::min<std::uint64_t>(n, std::uint64_t{card.room} + 1);
        out.resize(out.size() + static_cast<std::size_t>(n), RawSample{});
    }
};

}  // namespace

std::shared_ptr<SampleSource> MakeCalibrationSource() { return std::make_shared<CalibrationSource>(); }

// Takes what fits from the front of the batch, so on overflow the buffered records stay and the
// newest are lost. The caller holds the card's lock.
void QueueLocked(CardState &c, const RawSample *samples, std::size_t count) {
    std::size_t room = VEXA_SIM_BUFFER_CAPACITY - c.buffer.size();
    std::size_t taken = std::min(count, room);
    c.buffer.insert(c.buffer.end(), samples, samples + taken);
    if (taken < count) {
        // A nonzero overflow value that is already set is kept.
        if (c.overflow == 0) c.overflow = 1;
        c.l1Overflow = 1;
    }
}

void AccrueLocked(CardState &c) {
    std::uint64_t now = NowMs();
    if (!c.source) return;
    CardSnapshot snapshot = SnapshotLocked(c);
    std::vector<RawSample> produced;
    c.source->advance(snapshot, now, produced);
    // Moves on even when nothing was produced, so that time spent not sampling is not turned into
    // records once sampling starts.
    c.sourceSinceMs = now;
    if (produced.empty()) return;
    if (snapshot.calibrationSetup) {
        // Replaces just the fine bits: a period of 800 leaves 800 in the low 13 bits.
        for (RawSample &r : produced) r.timeWord = (r.timeWord & ~kFineMask) | (c.fineCounterPeriod & kFineMask);
    }
    QueueLocked(c, produced.data(), produced.size());
}

}  // namespace detail

void SetSampleSource(std::shared_ptr<SampleSource> source, std::uint32_t card) {
    detail::CardState &c = detail::Card(card);
    std::lock_guard<std::mutex> g(c.m);
    detail::AccrueLocked(c);  // the old source produces up to now
    c.source = source ? std::move(source) : detail::MakeCalibrationSource();
    c.sourceSinceMs = NowMs();
}

}  // namespace vexa::sim
