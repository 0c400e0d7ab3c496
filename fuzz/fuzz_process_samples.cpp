// VexaProcessSamples on any raw samples, with any card settings the library can hold and any
// finite lookup tables.
//
// Input: a settings header, then the tables' values (bin ranges, reference temperatures,
// coefficients, and one row of uncorrected ranges that every row selector gets), then samples,
// 16 bytes each. Missing bytes are zero.
//
// Properties: no crash and no undefined behaviour (no double that is not finite or out of range
// reaches an integer conversion); the result is 2 exactly when a sample has its warning bit set,
// else 1; every record carries its sample's status, signal, row selector and temperature, and
// its validity from bit 31; an invalid sample's range is 0 and its uncorrected range is left as
// it was; bytes 2 to 7 are never written; the angles are finite. And the kernel the library
// picks (AVX2 where the processor and the settings allow) gives the same bits as the portable one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "range/convert.h"

using namespace vexa;
using namespace vexa::fuzz;

namespace {

// Reads the input front to back; past its end every value is zero.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Take() {
        T value{};
        std::uint8_t bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // A finite float: the bits as they come when finite, else the bits as an integer, scaled.
    float TakeFinite() {
        const float f = Take<float>();
        if (std::isfinite(f)) return f;
        std::int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return static_cast<float>(bits) / 1024.0f;
    }
    std::size_t Left() const { return size_ - pos_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The resolution codes a sample period can give.
constexpr std::int32_t kCodes[] = {0, 1, 2, 4, 8, 16, 32, 64, 128};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Card();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    BoardSlot &slot = Slot();
    // Settings: any cal value (VexaSetCalValue stores any), model 0 or 1, a reachable resolution
    // code, an accepted sample-rate offset (-20 to 20), any encoder zero offsets, counts per
    // revolution not 0 for encoder 1 (VexaProcessSamples refuses it) and any for encoder 2 (0
    // only in a slot never initialised).
    Store(slot.calValue, in.Take<std::int32_t>());
    Store(slot.cardModel, in.Take<std::uint8_t>() & 1);
    Store(slot.resolutionCode, kCodes[in.Take<std::uint8_t>() % 9]);
    Store(slot.sampleRateOffset, in.Take<std::int8_t>() / 6.35);
    Store(slot.zeroOffset1, in.Take<std::uint32_t>());
    Store(slot.zeroOffset2, in.Take<std::uint32_t>());
    Store(slot.countsPerRev1, in.Take<std::uint32_t>() | 1u);
    Store(slot.countsPerRev2, in.Take<std::uint32_t>());

    static LookupTables tables;
    tables = LookupTables{};
    const int bins = 1 + in.Take<std::uint8_t>() % kRowBins;
    for (int b = 0; b < bins; ++b) tables.binRanges[b] = in.TakeFinite();
    for (int b = 0; b < bins; ++b) tables.binTemperatures[b] = in.TakeFinite();
    for (float &c : tables.temperatureCoefficients) c = in.TakeFinite();
    for (int b = 0; b < bins; ++b) tables.uncorrectedRanges[0][b] = in.TakeFinite();
    for (int r = 1; r < kRows; ++r) {
        std::memcpy(tables.uncorrectedRanges[r], tables.uncorrectedRanges[0], sizeof tables.uncorrectedRanges[0]);
    }
    PublishTables(tables);

    std::vector<RawSample> samples(in.Left() / sizeof(RawSample));
    for (RawSample &s : samples) s = in.Take<RawSample>();
    std::vector<ProcessedSample> out(samples.size());
    if (!out.empty()) std::memset(out.data(), 0x5A, out.size() * sizeof(ProcessedSample));
    const auto count = static_cast<std::uint32_t>(samples.size());
    const std::int32_t result = VexaProcessSamples(Card(), samples.data(), out.data(), count);
    std::vector<ProcessedSample> portable(samples.size());
    if (!portable.empty()) std::memset(portable.data(), 0x5A, portable.size() * sizeof(ProcessedSample));
    Require(ProcessSamples(Card(), samples.data(), portable.data(), count, Kernel::kPortable) == result);
    Require(portable.empty() || std::memcmp(portable.data(), out.data(), out.size() * sizeof(ProcessedSample)) == 0);

    bool warning = false;
    for (const RawSample &s : samples) warning |= (s.status & 1) != 0;
    Require(result == (warning ? 2 : 1));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RawSample &s = samples[i];
        const ProcessedSample &p = out[i];
        Require(p.status == s.status);
        Require(p.signal == s.signal && p.rowSelector == s.rowSelector);
        Require(p.temperature == s.temperatureByte * 0.6023 + 5.3478);
        Require(std::isfinite(p.angle1) && std::isfinite(p.angle2));
        for (std::uint8_t b : p.reserved) Require(b == 0x5A);
        const bool invalid = (s.timeWord >> 31) != 0;
        Require(p.invalid == (invalid ? 1 : 0));
        if (invalid) {
            Require(p.range == 0.0);
            std::int32_t untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            Require(p.uncorrectedRange == untouched);
        }
    }
    return 0;
}
