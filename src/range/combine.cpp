// Uncorrected range of one sample: the card's own (ScaleRawRange) and the card-less export.
#include "range/combine.h"

#include <cstdio>

#include "api/boundary.h"
#include "board/board.h"
#include "vexa.h"

namespace vexa {

void ReportFineCountBeyondPeriod() {
    std::fputs("*** Not valid 5 ***\n", stdout);
    std::fputs("*** Not valid 5 ***\n", stderr);
}

std::int32_t ScaleRawRange(std::uint32_t card, std::uint32_t timeWord, std::int32_t &integerRange,
                           double &doubleRange) {
    BoardSlot *slot = CardChecks(card);
    if (slot == nullptr) return 0;
    if ((timeWord & kInvalidBit) != 0) return 0;
    UncorrectedRange(timeWord, Load(slot->calValue), Load(slot->cardModel), integerRange, doubleRange);
    return 1;
}

}  // namespace vexa

using namespace vexa;

extern "C" {

// Needs no card: the caller passes the cal value. The invalid bit is not examined; as bit 18 of
// the coarse count (bits 13 to 31) it raises the coarse count by 262,144. The two scale factors
// are applied one after the other, so results may differ from ScaleRawRange's in the last bit.
VEXA_API int32_t VEXA_CALL VexaRaw2Range(int32_t calValue, const RawSample *sample, RangeRecord *record, int32_t flag) {
    return api::Guarded(api::kFailed, [&] {
        if (sample == nullptr || record == nullptr) return 0;
        const std::uint32_t timeWord = sample->timeWord;
        record->rowSelector = sample->rowSelector;
        record->signal = sample->signal;
        record->temperatureByte = sample->temperatureByte;
        const std::int32_t coarse = static_cast<std::int32_t>(timeWord >> 13);
        const std::int32_t cal = static_cast<std::int16_t>(static_cast<std::uint16_t>(calValue & 0xFFFF));
        const double x = CombineCoarseFine(coarse, FineCount(timeWord), cal) * 0.1;
        std::fflush(stderr);
        std::fflush(stdout);
        record->range = TruncateToInt32(x * (flag == 0 ? 104.8576 : 1048.576));
        return 1;
    });
}

}  // extern "C"
