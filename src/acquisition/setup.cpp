// The two counter set-ups of the card and the fine-counter calibration.
//
// Under the calibration set-up the fine-count bits of every sample carry the period of the
// card's fine counter (the cal value) instead of a measurement; the range computation divides
// by it, so every range depends on it.
#include <cstring>

#include "acquisition/operation.h"
#include "acquisition/transfer.h"
#include "api/boundary.h"
#include "api/calibration.h"
#include "board/requests.h"

using namespace vexa;

namespace {

constexpr std::uint32_t kCalibrationRecords = 20;
// The cal value is read from one sample only, the fourth.
constexpr std::uint32_t kCalibrationSample = 3;
constexpr std::uint32_t kFineCountBits = 0x1FFF;
// Empty transfers tolerated over the whole calibration, 100 ms apart; one more fails it.
constexpr std::uint32_t kCalibrationEmptyTolerated = 50;
constexpr std::uint32_t kCalibrationEmptyPauseMs = 100;

// The steps both set-ups share: sampling off, threshold, the register sequence, the sample buffer
// emptied, with the pauses the card needs between them. Results are not examined: a failed step
// does not stop the ones after it.
void LoadCounterSetUp(std::uint32_t card, host::Handle device, std::int32_t sequence) {
    host::Host &h = host::Active();
    SamplingDisableRequest(device);
    h.sleep(100);
    SetThresholdRequest(device);
    PlayRegisterSequence(device, sequence);
    h.sleep(500);
    VexaClearSampleBuffer(card);
    h.sleep(500);
}

}  // namespace

extern "C" {

VEXA_API int32_t VEXA_CALL VexaSamplingModeInit(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [card](CardGuard &g) {
            VexaClearSampleBuffer(card);
            LoadCounterSetUp(card, g.device(), kSamplingSelector);
            return 1;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaCalibrate(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [card](CardGuard &g) {
            const host::Handle device = g.device();
            LoadCounterSetUp(card, device, kCalibrationSelector);
            // Sampling on, as VexaSamplingEnable does, but results ignored like the other steps.
            EnableInterruptsRequest(device);
            SampleEnBitRequest(device);

            RawSample samples[kCalibrationRecords];
            std::uint32_t collected = 0;
            std::uint32_t emptyTransfers = 0;  // over the whole calibration, not in a row
            TransferBuffer block = NewTransferBuffer(kCalibrationRecords);
            if (!block) return 0;
            while (collected < kCalibrationRecords) {
                std::uint32_t received = 0;
                if (ReadSampleBlock(device, block.get(), kCalibrationRecords - collected, &received) == 0) return 0;
                if (received == 0) {
                    host::Active().sleep(kCalibrationEmptyPauseMs);
                    if (++emptyTransfers > kCalibrationEmptyTolerated) return 0;
                    continue;
                }
                std::memcpy(samples + collected, block.get(), std::size_t{received} * sizeof(RawSample));
                collected += received;
            }
            SamplingDisableRequest(device);

            // Stored before the range test: an implausible measurement still replaces the old value,
            // so that the caller can read what the card reported.
            const std::int32_t cal = static_cast<std::int32_t>(samples[kCalibrationSample].timeWord & kFineCountBits);
            Store(g.slot().calValue, cal);
            return cal >= calibration::kCalValueMin && cal <= calibration::kCalValueMax ? 1 : 0;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaGetCalValue(uint32_t card, int32_t *value) {
    return api::Guarded(api::kFailed, [&] {
        if (value == nullptr) return 0;
        return Locked(card, [value](CardGuard &g) {
            *value = Load(g.slot().calValue);
            return 1;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaSetCalValue(uint32_t card, int32_t value) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [value](CardGuard &g) {
            Store(g.slot().calValue, value);
            return 1;
        });
    });
}

}  // extern "C"
