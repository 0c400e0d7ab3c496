// Conversion of raw samples into measurement records: the library's hot path.
//
// One call reads the card's settings once, at its start, and holds one set of lookup tables for
// its whole length, so every sample of an array is converted with the same cal value, model,
// resolution code, offset, encoder settings and tables; a change made meanwhile by another
// thread applies from the next call. Whether the card is still open is checked as the array is
// converted: once another thread has closed it, the remaining samples come out invalid. (A card
// closed and opened again into the same slot within one call is not told apart from one that
// stayed open.)
#include "api/boundary.h"
#include "board/board.h"
#include "range/convert.h"

namespace vexa {

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool CardIsOpen(std::uint32_t card) { return CardChecks(card) != nullptr; }

// The card's settings as they stand; countsPerRev1 as already read (not 0).
ConversionSettings ReadConversionSettings(const BoardSlot &slot, std::uint32_t countsPerRev1) {
    const std::uint32_t counts2 = Load(slot.countsPerRev2);
    return ConversionSettings{
        .calValue = Load(slot.calValue),
        .cardModel = Load(slot.cardModel),
        .zero1 = Load(slot.zeroOffset1),
        .zero2 = Load(slot.zeroOffset2),
        .k1 = kTwoPi / static_cast<double>(countsPerRev1),
        // Only a slot never initialised has 0 counts per revolution for encoder 2: its angles are
        // then 0 rather than NaN or infinite.
        .k2 = counts2 != 0 ? kTwoPi / static_cast<double>(counts2) : 0.0,
        .sampleRateOffset = Load(slot.sampleRateOffset),
        .scale = RangeScale(Load(slot.resolutionCode), Load(slot.cardModel)),
    };
}

}  // namespace

bool ConvertPortable(const ConversionSettings &c, const TableSet &set, const CardLiveness &stillOpen,
                     const RawSample *in, ProcessedSample *out, std::size_t count) {
    bool warning = false;
    bool open = true;
    for (std::size_t i = 0; i < count; ++i) {
        open = open && stillOpen();
        warning |= ConvertOne(c, set, in[i], out[i], open);
    }
    return warning;
}

std::int32_t ProcessSamples(std::uint32_t card, const RawSample *samples, ProcessedSample *results, std::uint32_t count,
                            Kernel kernel, Kernel *ran) {
    const BoardSlot *slot = CardChecks(card);
    if (slot == nullptr) return 0;
    const std::uint32_t countsPerRev1 = Load(slot->countsPerRev1);
    if (countsPerRev1 == 0) return 0;
    if (count == 0) return 1;
    if (samples == nullptr || results == nullptr) return 0;

    const ConversionSettings settings = ReadConversionSettings(*slot, countsPerRev1);
    const TableReader tables;
    const CardLiveness open{&CardIsOpen, card};
    static const bool avx2 = Avx2Available();
    const bool fast = kernel != Kernel::kPortable && avx2 && Avx2Covers(settings);
    if (ran != nullptr) *ran = fast ? Kernel::kAvx2 : Kernel::kPortable;
    const bool warning = fast ? ConvertAvx2(settings, *tables, open, samples, results, count)
                              : ConvertPortable(settings, *tables, open, samples, results, count);
    return warning ? VEXA_RESULT_CONDITION : 1;
}

}  // namespace vexa

extern "C" {

VEXA_API int32_t VEXA_CALL VexaProcessSamples(uint32_t card, const RawSample *samples, ProcessedSample *results,
                                              uint32_t count) {
    using namespace vexa;
    return api::Guarded(api::kFailed, [&] { return ProcessSamples(card, samples, results, count, Kernel::kBest); });
}

}  // extern "C"
