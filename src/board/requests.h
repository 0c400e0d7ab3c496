// The card driver's control requests, one wrapper each. Every wrapper takes the card's device
// handle and returns 1 when the driver reported success and 0 otherwise; a value for the
// caller is written through its pointer only on success. No wrapper takes a lock: the caller
// holds the card lock around it.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace vexa {

// Issues one control request synchronously, with the returned-byte counter set to 0 before the
// call. in and out may be the same buffer. Returns 1 or 0.
int Request(host::Handle device, std::uint32_t code, void *in = nullptr, std::uint32_t inSize = 0,
            void *out = nullptr, std::uint32_t outSize = 0, std::uint32_t *returned = nullptr);

int ResetRequest(host::Handle device);
int SampleEnBitRequest(host::Handle device);
int SamplingDisableRequest(host::Handle device);
int EnableInterruptsRequest(host::Handle device);
int DisableInterruptsRequest(host::Handle device);
int SetThresholdRequest(host::Handle device);                        // always 32
int SetPollModeRequest(host::Handle device, std::int32_t flag);      // 1 for nonzero, 0 for 0
int SetRangeDivRequest(host::Handle device, std::uint32_t divider);  // low 16 bits
int ReadWordRequest(host::Handle device, std::uint16_t reg, std::uint16_t *value);
int WriteWordRequest(host::Handle device, std::uint16_t reg, std::uint16_t value);
int FirmwareWordRequest(host::Handle device, std::uint16_t *word);
int MotorPowerRequest(host::Handle device, std::uint8_t motor1, std::uint8_t motor2);  // register 3
int SampleDividerRequest(host::Handle device, std::uint32_t divider);  // registers 5, then 7
int BenchReadRequest(host::Handle device, const std::uint32_t words[7], std::uint32_t block[7]);
int DpcReadTimeRequest(host::Handle device, std::uint32_t block[7]);

// Register set-ups played by PlayRegisterSequence.
constexpr std::int32_t kCalibrationSelector = 1;
constexpr std::int32_t kSamplingSelector = 2;

struct RegisterInitSequence {
    std::uint16_t reg;
    std::uint16_t value;
};
constexpr std::uint16_t kSequenceEnd = 0xFFFF;
// The card's two register sequences keep the driver interface's own spelling, as the control
// codes (IOCTL_*) do; every other constant of the library is kPascalCase.
extern const RegisterInitSequence SAMPLING_SEQUENCE[];
extern const RegisterInitSequence CALIBRATION_SEQUENCE[];

// Writes the selected sequence pair by pair, pausing 50 ms after each write (also the last).
// Stops at the first failed write without a pause. Returns 1 at the end marker, 0 on a failed
// write or an unknown selector (nothing sent).
int PlayRegisterSequence(host::Handle device, std::int32_t selector);

}  // namespace vexa
