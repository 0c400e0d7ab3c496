// The sensor's sample period: sent to the sensor as text commands over its serial link, kept
// in the card's slot with the resolution code that sample conversion scales by, and on card
// model 1 programmed into the card's dividers.
#include <string>

#include "api/boundary.h"
#include "board/board.h"
#include "serial/port.h"
#include "timing/resolution.h"

using namespace vexa;
using namespace vexa::timing;

namespace {

// Between the sensor commands, so that the sensor has taken one before the next arrives.
constexpr std::uint32_t kCommandPauseMs = 200;
// Selects the sensor's command set; sent first, without a line end.
const char kCommandMode[] = "DA1T2X3";

std::uint32_t MinSamplePeriod(std::int32_t cardModel) {
    return cardModel == 1 ? kMinSamplePeriodModel1 : kMinSamplePeriodModel0;
}

}  // namespace

extern "C" {

VEXA_API int32_t VEXA_CALL VexaSetSamplePeriod(uint32_t card, PortRecord *port, int32_t fValue, uint32_t period) {
    return api::Guarded(api::kFailed, [&] {
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        BoardSlot &slot = guard.slot();
        const std::int32_t model = Load(slot.cardModel);
        if (period < MinSamplePeriod(model) || period > kMaxSamplePeriod) return 0;

        // Kept from here on, also when the call fails below: conversion uses the new code at once.
        Store(slot.fValue, fValue);
        Store(slot.samplePeriod, period);
        Store(slot.resolutionCode, ResolutionCode(period, fValue, model));

        PortRecord *record = port != nullptr ? port : Load(slot.defaultPort);
        if (record == nullptr) return 0;
        host::Host &h = host::Active();
        // The sensor's replies are not read, and the results of the purge and the sends are not
        // examined: nothing tells whether the sensor took the commands.
        serial::PurgePort(*record, serial::kPurgeAll);
        h.sleep(kCommandPauseMs);
        serial::SendStr(*record, kCommandMode);
        h.sleep(kCommandPauseMs);
        serial::SendStr(*record, ("S" + std::to_string(static_cast<std::int32_t>(period)) + "\n").c_str());
        h.sleep(kCommandPauseMs);
        serial::SendStr(*record, ("F" + std::to_string(fValue) + "\n").c_str());

        if (model == 1) {
            const Dividers d = DeriveDividers(period);
            // The exported operations, which take the card lock once more (it is re-entrant).
            if (VexaSetSampleDiv(card, d.sample) == 0) return 0;
            if (VexaSetRangeDiv(card, d.range) == 0) return 0;
        }
        return 1;
    });
}

VEXA_API int32_t VEXA_CALL VexaGetResolution(uint32_t card, int32_t period, int32_t fValue, int32_t *code) {
    return api::Guarded(api::kFailed, [&] {
        if (code == nullptr) return 0;
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        *code = ResolutionCode(period, fValue, Load(guard.slot().cardModel));
        return 1;
    });
}

VEXA_API int32_t VEXA_CALL VexaGetMinSamplePeriod(uint32_t card, int32_t *period) {
    return api::Guarded(api::kFailed, [&] {
        if (period == nullptr) return 0;
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        *period = static_cast<int32_t>(MinSamplePeriod(Load(guard.slot().cardModel)));
        return 1;
    });
}

}  // extern "C"
