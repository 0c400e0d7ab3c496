// Conversion of raw samples into measurement records: the library's hot path.
//
// One call reads the card's settings once, at its start, and holds one set of lookup tables for
// its whole length, so every sample of an array is converted with the same cal value, model,
// resolution code, offset, encoder settings and tables; a change made meanwhile by another
// thread applies from the next call. Whether the card is still open is checked as the array is
// converted: once another thread has closed it, the remaining samples come out invalid.
#include <cstdint>

#include "board/board.h"
#include "range/combine.h"
#include "range/correct.h"
#include "range/tables.h"
#include "vexa.h"

using namespace vexa;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The settings of one card that conversion uses, as they stood at the start of the call.
struct Settings {
    std::int32_t calValue;
    std::int32_t cardModel;
    std::uint32_t zero1;
    std::uint32_t zero2;
    double k1;  // radians per count
    double k2;
    double sampleRateOffset;
    RangeScale scale;
};

Settings ReadSettings(const BoardSlot &slot) {
    const std::uint32_t counts1 = load(slot.countsPerRev1);
    const std::uint32_t counts2 = load(slot.countsPerRev2);
    return Settings{load(slot.calValue),
                    load(slot.cardModel),
                    load(slot.zeroOffset1),
                    load(slot.zeroOffset2),
                    kTwoPi / static_cast<double>(counts1),
                    // Only a slot never initialised has 0 counts per revolution for encoder 2:
                    // its angles are then 0 rather than the infinite factor's NaN or infinity.
                    counts2 != 0 ? kTwoPi / static_cast<double>(counts2) : 0.0,
                    load(slot.sampleRateOffset),
                    RangeScale(load(slot.resolutionCode), load(slot.cardModel))};
}

bool StillOpen(const BoardSlot &slot) { return load(slot.inUse) != 0 && load(slot.device) != host::Handle{}; }

}  // namespace

extern "C" {

VEXA_API int32_t VEXA_CALL VexaProcessSamples(uint32_t card, const RawSample *samples, ProcessedSample *results,
                                              uint32_t count) {
    const BoardSlot *slot = CardChecks(card);
    if (slot == nullptr || load(slot->countsPerRev1) == 0) return 0;
    if (count == 0) return 1;
    if (samples == nullptr || results == nullptr) return 0;

    const Settings set = ReadSettings(*slot);
    const TableReader tables;
    bool warning = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const RawSample &in = samples[i];
        ProcessedSample &out = results[i];
        out.status = in.status;
        out.angle1 = static_cast<double>(in.encoder1 - set.zero1) * set.k1;
        out.angle2 = static_cast<double>(in.encoder2 - set.zero2) * set.k2;
        const double temperature = SampleTemperature(in.temperatureByte);
        out.temperature = temperature;
        out.signal = in.signal;
        out.rowSelector = in.rowSelector;
        out.invalid = static_cast<std::int32_t>(in.timeWord >> 31);
        warning |= (in.status & 1u) != 0;
        if ((in.timeWord & kInvalidBit) != 0 || !StillOpen(*slot)) {
            out.invalid = 1;
            out.range = 0.0;
            continue;
        }
        std::int32_t integerRange;
        double doubleRange;
        UncorrectedRange(in.timeWord, set.calValue, set.cardModel, integerRange, doubleRange);
        out.uncorrectedRange = integerRange;
        out.range = set.scale.usable
                        ? CorrectScaled(*tables,
                                        set.scale(static_cast<std::uint32_t>(integerRange), doubleRange,
                                                  set.sampleRateOffset),
                                        in.rowSelector, temperature)
                        : 0.0;
    }
    return warning ? VEXA_RESULT_CONDITION : 1;
}

}  // extern "C"
