// The card's operating controls: each a locked wrapper around one or two driver requests, or
// around a change of the card's slot. Two-step operations stop at the first failed request.
#include "acquisition/operation.h"
#include "api/boundary.h"
#include "board/requests.h"

using namespace vexa;

namespace {

// Requests whose input is two 16-bit words; the second is always 0.
int TwoWordRequest(host::Handle device, std::uint32_t code, std::uint16_t first) {
    // Both words are always sent, 4 bytes in all, even where the first carries no information.
    std::uint16_t in[2] = {first, 0};
    return Request(device, code, in, sizeof in);
}

// Value sent with IOCTL_CLEAR_ENCODER: the selection in bits 0-1, bit 2 set when flag is 0.
constexpr std::uint16_t kClearEncoderFlagClear = 4;

}  // namespace

extern "C" {

// Like the other controls here, this returns 0 both when the card checks fail and when the request
// fails; the result does not tell the two apart.
VEXA_API int32_t VEXA_CALL VexaLaserOn(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) { return TwoWordRequest(g.device(), IOCTL_LASER_ON, 0); });
    });
}

VEXA_API int32_t VEXA_CALL VexaLaserOff(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) { return TwoWordRequest(g.device(), IOCTL_LASER_OFF, 0); });
    });
}

VEXA_API int32_t VEXA_CALL VexaSamplingEnable(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) {
            // Interrupts are enabled before the sample bit is set. If the second request fails,
            // the result is 0 but the interrupts are not switched off again. No threshold is sent
            // here, unlike in VexaEnableInterrupts.
            return EnableInterruptsRequest(g.device()) != 0 && SampleEnBitRequest(g.device()) != 0 ? 1 : 0;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaSamplingDisable(uint32_t card) {
    return api::Guarded(api::kFailed,
                        [&] { return Locked(card, [](CardGuard &g) { return SamplingDisableRequest(g.device()); }); });
}

// The second step of VexaSamplingEnable alone; it sends no interrupt request.
VEXA_API int32_t VEXA_CALL VexaSetSampleEnBit(uint32_t card) {
    return api::Guarded(api::kFailed,
                        [&] { return Locked(card, [](CardGuard &g) { return SampleEnBitRequest(g.device()); }); });
}

VEXA_API int32_t VEXA_CALL VexaEnableInterrupts(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) {
            // The threshold goes out first, so interrupts are not enabled by this call unless the
            // card has accepted it.
            return SetThresholdRequest(g.device()) != 0 && EnableInterruptsRequest(g.device()) != 0 ? 1 : 0;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaDisableInterrupts(uint32_t card) {
    return api::Guarded(
        api::kFailed, [&] { return Locked(card, [](CardGuard &g) { return DisableInterruptsRequest(g.device()); }); });
}

VEXA_API int32_t VEXA_CALL VexaSetPollMode(uint32_t card, int32_t flag) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [flag](CardGuard &g) { return SetPollModeRequest(g.device(), flag); });
    });
}

VEXA_API int32_t VEXA_CALL VexaClearOverflow(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) { return Request(g.device(), IOCTL_CLEAR_OVERFLOW); });
    });
}

VEXA_API int32_t VEXA_CALL VexaClearL1OverflowFlag(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [](CardGuard &g) { return Request(g.device(), IOCTL_CLEAR_L1_OVERFLOW); });
    });
}

// Empties the buffer, then clears the L1 overflow flag. A result of 0 can therefore also mean that
// the buffer was emptied but the flag request failed.
VEXA_API int32_t VEXA_CALL VexaClearSampleBuffer(uint32_t card) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [card](CardGuard &g) {
            if (Request(g.device(), IOCTL_CLEAR_SAMPLE_BUFFER) == 0) return 0;
            // This exported call takes the card lock again while it is held here, which works only
            // because the lock is re-entrant.
            return VexaClearL1OverflowFlag(card);
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaDataAvailable(uint32_t card, uint32_t *records) {
    return api::Guarded(api::kFailed, [&] {
        if (records == nullptr) return 0;
        return Locked(card, [card, records](CardGuard &g) {
            // In: the card index; out, in the same buffer: the sample bytes waiting.
            std::uint32_t word = card;
            // One word serves as input and output, so after success it no longer holds the card
            // index. The division below rounds down, leaving out an incomplete record, and
            // *records is written only on success.
            if (Request(g.device(), IOCTL_DATA_AVAILABLE, &word, sizeof word, &word, sizeof word) == 0) return 0;
            *records = word / sizeof(RawSample);
            return 1;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaGetOverflowStatus(uint32_t card, int32_t *flag) {
    return api::Guarded(api::kFailed, [&] {
        if (flag == nullptr) return 0;
        return Locked(card, [flag](CardGuard &g) {
            // The status block goes out as zeros; only its word at offset 16 means anything to us.
            std::uint32_t block[7] = {};
            // The block is 7 words, 28 bytes, both ways; byte offset 16 is word 4. Any nonzero
            // value there is reported as 1.
            if (Request(g.device(), IOCTL_GET_STATUS, block, sizeof block, block, sizeof block) == 0) return 0;
            *flag = block[4] != 0 ? 1 : 0;
            return 1;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaSetMotorPower(uint32_t card, uint32_t motor, uint32_t power) {
    return api::Guarded(api::kFailed, [&] {
        // Checked before the lock is taken, so a refused motor or power never reaches the slot's
        // stored settings.
        if ((motor != 1 && motor != 2) || power > 255) return 0;
        return Locked(card, [motor, power](CardGuard &g) {
            // The power is kept even when the write fails: register 3 carries both motors, so the
            // next write of either one re-sends the other's last setting.
            BoardSlot &s = g.slot();
            // The store must come before the two loads below, or the request would carry the old
            // power. For example, with motor 1 stored at 100, setting motor 2 to 50 sends 100 and
            // 50.
            Store(motor == 1 ? s.motorPower1 : s.motorPower2, power);
            return MotorPowerRequest(g.device(), Load(s.motorPower1), Load(s.motorPower2));
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaClearEncoder(uint32_t card, uint32_t selection, int32_t flag) {
    return api::Guarded(api::kFailed, [&] {
        if (selection < 1 || selection > 3) return 0;
        return Locked(card, [selection, flag](CardGuard &g) {
            // A selection of 1 to 3 fits in bits 0-1 and cannot disturb bit 2. Selection 3 with
            // flag 0 gives 3 | 4 = 7; with any other flag it stays 3.
            const std::uint16_t value =
                static_cast<std::uint16_t>(selection | (flag == 0 ? kClearEncoderFlagClear : 0));
            return TwoWordRequest(g.device(), IOCTL_CLEAR_ENCODER, value);
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaCalibrateEncoder(uint32_t card, uint32_t encoder, uint32_t zeroOffset,
                                                uint32_t countsPerRevolution) {
    return api::Guarded(api::kFailed, [&] {
        // The encoder settings are only used to convert samples to angles; nothing goes to the card.
        // Unlike the motor and encoder-selection checks, these run under the lock.
        return Locked(card, [=](CardGuard &g) {
            // A count of 0 is refused before anything is stored, so the encoder keeps its earlier
            // pair of settings.
            if ((encoder != 1 && encoder != 2) || countsPerRevolution == 0) return 0;
            BoardSlot &s = g.slot();
            // Count and offset are stored one after the other. Code that needs a matching pair
            // must read them under the same card lock.
            Store(encoder == 1 ? s.countsPerRev1 : s.countsPerRev2, countsPerRevolution);
            Store(encoder == 1 ? s.zeroOffset1 : s.zeroOffset2, zeroOffset);
            return 1;
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaSetSampleDiv(uint32_t card, uint32_t divider) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [divider](CardGuard &g) { return SampleDividerRequest(g.device(), divider); });
    });
}

VEXA_API int32_t VEXA_CALL VexaSetRangeDiv(uint32_t card, uint32_t divider) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [divider](CardGuard &g) { return SetRangeDivRequest(g.device(), divider); });
    });
}

VEXA_API int32_t VEXA_CALL VexaReadWord(uint32_t card, uint32_t reg, uint16_t *value) {
    return api::Guarded(api::kFailed, [&] {
        if (value == nullptr) return 0;
        return Locked(card, [reg, value](CardGuard &g) {
            // Only the low 16 bits of reg select the register: 0x10003 reads register 3.
            return ReadWordRequest(g.device(), static_cast<std::uint16_t>(reg), value);
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaWriteWord(uint32_t card, uint32_t reg, uint32_t value) {
    return api::Guarded(api::kFailed, [&] {
        return Locked(card, [reg, value](CardGuard &g) {
            // Register and value are both cut to 16 bits, so 0x12345 is written as 0x2345. The
            // slot is not updated: a direct write to register 3 leaves the stored motor powers as
            // they were, and the next VexaSetMotorPower sends those again.
            return WriteWordRequest(g.device(), static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(value));
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaBenchPciRead(uint32_t card, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                            uint32_t w4, uint32_t w5, uint32_t w6, uint32_t *block) {
    return api::Guarded(api::kFailed, [&] {
        if (block == nullptr) return 0;
        return Locked(card, [=](CardGuard &g) {
            // The arguments are laid out in order, w0 first, as one array for the request. No
            // length is passed for block, so the caller must provide room for all that
            // BenchReadRequest returns.
            const std::uint32_t words[7] = {w0, w1, w2, w3, w4, w5, w6};
            return BenchReadRequest(g.device(), words, block);
        });
    });
}

VEXA_API int32_t VEXA_CALL VexaGetDpcReadTime(uint32_t card, uint32_t *block) {
    return api::Guarded(api::kFailed, [&] {
        // A null block is refused before the card is checked or locked. As with the bench read,
        // its size is not passed on.
        if (block == nullptr) return 0;
        return Locked(card, [block](CardGuard &g) { return DpcReadTimeRequest(g.device(), block); });
    });
}

}  // extern "C"
