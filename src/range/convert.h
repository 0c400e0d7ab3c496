// The conversion of raw samples into measurement records, shared by the kernels that run it.
//
// A call converts with the card's settings as they stood at its start and one set of tables (see
// process.cpp). The portable kernel converts sample by sample with the inline steps of
// combine.h and correct.h; the AVX2 kernel converts four samples at a time with the same
// operations in the same order, so both give the same bits (the tests compare both with a plain
// reference).
#pragma once

#include <cstddef>
#include <cstdint>

#include "range/combine.h"
#include "range/correct.h"
#include "range/tables.h"
#include "vexa.h"

namespace vexa {

// One card's settings as conversion uses them.
struct ConversionSettings {
    std::int32_t calValue;
    std::int32_t cardModel;
    std::uint32_t zero1;
    std::uint32_t zero2;
    double k1;  // radians per count of encoder 1
    double k2;
    double sampleRateOffset;
    RangeScale scale;
};

// Whether the card converted for is still open, asked again as the array is converted: the
// common card checks of that card.
struct CardLiveness {
    bool (*isOpen)(std::uint32_t card);
    std::uint32_t card;
    bool operator()() const { return isOpen(card); }
};

// Converts one sample; `open` false converts it as the sample of a closed card (invalid, no
// range). Returns the sample's warning bit.
inline bool ConvertOne(const ConversionSettings &c, const TableSet &set, const RawSample &in, ProcessedSample &out,
                       bool open) {
    out.status = in.status;
    out.angle1 = static_cast<double>(in.encoder1 - c.zero1) * c.k1;
    out.angle2 = static_cast<double>(in.encoder2 - c.zero2) * c.k2;
    const double temperature = SampleTemperature(in.temperatureByte);
    out.temperature = temperature;
    out.signal = in.signal;
    out.rowSelector = in.rowSelector;
    out.invalid = static_cast<std::int32_t>(in.timeWord >> 31);
    if ((in.timeWord & kInvalidBit) != 0 || !open) {
        out.invalid = 1;
        out.range = 0.0;
    } else {
        std::int32_t integerRange;
        double doubleRange;
        UncorrectedRange(in.timeWord, c.calValue, c.cardModel, integerRange, doubleRange);
        out.uncorrectedRange = integerRange;
        // Without a finite uncorrected range (a cal value of 0) there is no range on any model.
        out.range =
            c.scale.usable && std::isfinite(doubleRange)
                ? CorrectScaled(set, c.scale(static_cast<std::uint32_t>(integerRange), doubleRange, c.sampleRateOffset),
                                in.rowSelector, temperature)
                : 0.0;
    }
    return (in.status & 1u) != 0;
}

// Kernels: convert samples [0, count) and return whether a warning bit was set. `open` watches
// the card for a close during the call: the samples after it come out invalid.
bool ConvertPortable(const ConversionSettings &c, const TableSet &set, const CardLiveness &open, const RawSample *in,
                     ProcessedSample *out, std::size_t count);

// The AVX2 kernel, for processors that have AVX2 and cards whose settings it covers: a cal value
// above 0, a resolution code other than 0 and a finite offset. Elsewhere the portable kernel
// runs; it covers every setting.
bool Avx2Available();
bool Avx2Covers(const ConversionSettings &c);
bool ConvertAvx2(const ConversionSettings &c, const TableSet &set, const CardLiveness &open, const RawSample *in,
                 ProcessedSample *out, std::size_t count);

// kBest: the AVX2 kernel where it runs and covers the settings, else the portable one.
enum class Kernel { kBest, kPortable, kAvx2 };

// VexaProcessSamples with a choice of kernel (tests compare the kernels). *ran (may be null)
// receives the kernel that converted the samples: kPortable or kAvx2; it is left alone when no
// kernel ran (a failed check, no samples).
std::int32_t ProcessSamples(std::uint32_t card, const RawSample *samples, ProcessedSample *results, std::uint32_t count,
                            Kernel kernel, Kernel *ran = nullptr);

}  // namespace vexa
