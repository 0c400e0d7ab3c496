// The simulated cards: five models of the Vexa card (kCardCount) behind their driver's control
// requests, registered with the host seam as the device "\\.\QV7200" (sim/device.cpp), so that
// every backend opens them where it would open the driver's device, and fed by the sample
// generators. The C control API of include/vexa_sim.h drives them.
//
// A card: a register file of 65536 16-bit words, a sample buffer of VEXA_SIM_BUFFER_CAPACITY
// records with its overflow and L1 overflow flags, a firmware word, and the switches for the
// laser, the sample-enable bit, interrupts and poll mode. It records samples ("samples") while
// the enable bit is set and interrupts are enabled. Reset switches laser, enable bit,
// interrupts and poll mode off; it keeps the register file, the buffer and its flags (only
// IOCTL_CLEAR_SAMPLE_BUFFER, IOCTL_CLEAR_OVERFLOW and IOCTL_CLEAR_L1_OVERFLOW clear those), so
// samples queued by a test before the library opens the card are still delivered.
//
// Each open of the device is bound to one card for the life of its handle: the lowest-numbered
// card no other handle holds. The library's open takes the first free slot right after it, so
// a program's card index k reaches simulated card k (opens racing in several threads may pair
// them otherwise; each handle still has a card of its own). The open fails with
// ERROR_FILE_NOT_FOUND when that card is absent (VexaSimSetPresent(0), or the configuration),
// as with the driver not loaded, and with ERROR_ACCESS_DENIED while all five are held; open
// handles keep working when their card is made absent. VexaSimReset gives every card back: a
// handle opened before it is bound to no card any more, and its requests fail with
// ERROR_DEVICE_NOT_CONNECTED, as on a card taken out of the machine, until it is closed.
//
// Everything here is thread-safe: each card's state sits behind a mutex of its own. Only the
// standard library is used, so that the cards build for every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vexa_sim.h"

namespace vexa::sim {

// The simulated cards, and the one the VexaSim* functions address (VexaSimSelectCard).
constexpr std::uint32_t kCardCount = VEXA_SIM_CARD_COUNT;
std::uint32_t SelectedCard();
void SelectCard(std::uint32_t card);

constexpr std::uint32_t kDefaultFineCounterPeriod = 800;

// Win32 error codes of a failed open or request.
constexpr std::uint32_t kErrorFileNotFound = 2;           // the card is absent
constexpr std::uint32_t kErrorAccessDenied = 5;           // every card is held by a handle
constexpr std::uint32_t kErrorInvalidFunction = 1;        // unknown control code
constexpr std::uint32_t kErrorGenFailure = 31;            // a failure injected with VexaSimFailRequest
constexpr std::uint32_t kErrorInvalidParameter = 87;      // a null buffer with a nonzero size
constexpr std::uint32_t kErrorInsufficientBuffer = 122;   // input or output smaller than the request needs
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;  // the handle's card was given back by VexaSimReset

// Records per millisecond that the built-in source produces under the calibration set-up.
constexpr std::uint32_t kCalibrationRecordsPerMs = 1;

// --- The device, as sim/device.cpp registers it ------------------------------------------------

// One open's hold on a card: the card's index and the card's binding count at the open, which
// VexaSimReset moves on so that the hold no longer reaches the card.
struct Binding {
    std::uint32_t card;
    std::uint64_t epoch;
};
// Binds one open of the device to a card (see above); false with *error set when none is bound.
bool BindCard(Binding *binding, std::uint32_t *error);
// From now on, for the life of the process, every open fails with ERROR_FILE_NOT_FOUND, as
// with the driver not loaded (handles open already keep working): the configuration was refused.
void RefuseOpens();
// Gives the open back: the card is free again unless VexaSimReset freed it already.
void ReleaseCard(const Binding &binding);
// Opens not given back, over all cards (those of before a VexaSimReset included).
std::uint32_t OpenDeviceCount();
// Answers one control request on a card as the driver does. in and out may be the same buffer
// (the output overwrites the input). *returned (may be null) receives the bytes written to
// out. Returns 0 on success, else the Win32 error code of the failure (nothing is then changed):
// kErrorDeviceNotConnected, without the card seeing the request, for a binding of before a
// VexaSimReset.
std::uint32_t Control(const Binding &binding, std::uint32_t code, const void *in, std::uint32_t inSize, void *out,
                      std::uint32_t outSize, std::uint32_t *returned);

// Requests as the device received them since reset, over all cards, in order (failed ones
// included): the card, code, sizes and the first kReceivedInputBytes input bytes. The first
// kReceivedCapacity are kept.
constexpr std::size_t kReceivedCapacity = 4096;
constexpr std::uint32_t kReceivedInputBytes = 28;
struct ReceivedRequest {
    std::uint32_t card;
    std::uint32_t code;
    std::uint32_t inputSize;
    std::vector<std::uint8_t> input;
    std::uint32_t outputSize;
};
std::vector<ReceivedRequest> ReceivedRequests();

// --- The clock ---------------------------------------------------------------------------------

// Milliseconds since VexaSimReset on the cards' clock: virtual time under VexaSimUseVirtualClock,
// else real (monotonic) time. Never goes backwards, also when the clock is switched.
std::uint64_t NowMs();
// Sleep of the backends: advances the virtual clock at once, or really sleeps (without holding
// the card's lock). Either way the milliseconds count in VexaSimElapsedMs.
void Pause(std::uint32_t ms);

// --- Sample generation -------------------------------------------------------------------------

// The card as a sample source sees it while it produces records. Valid during the call only.
struct CardSnapshot {
    const std::uint16_t *registers;  // all 65536 registers, as last written (0 if never)
    std::uint16_t firmwareWord;
    bool laserOn;
    bool sampleEnableBit;
    bool interruptsEnabled;
    bool sampling;          // enable bit set and interrupts enabled: the card records samples
    bool calibrationSetup;  // register 0x20 last written 0x90 and register 0x24 last written 0x67
    bool pollMode;
    std::uint16_t threshold;
    std::uint16_t rangeDivider;   // last IOCTL_SET_RANGE_DIV
    std::uint32_t sampleDivider;  // register 7 (high half) and register 5 (low half)
    std::uint8_t motor1Power;     // register 3, bits 0-7
    std::uint8_t motor2Power;     // register 3, bits 8-15
    std::uint32_t fineCounterPeriod;
    std::uint32_t room;     // records the buffer takes before it overflows
    std::uint64_t sinceMs;  // start of the interval to produce (the previous call, or
                            // the source's installation); it ends at nowMs
};

// Produces the records the card writes into its buffer as time passes.
//
// Contract. Both members are called with the card's lock held: they must not call back into
// the card (no VexaSim* function, no device request) and should return quickly.
// - advance: called at the start of every device request, before the card answers it, with
//   the state the card has been in since the previous call (card.sinceMs) and the card's clock
//   now (NowMs). Appends to `out`, in order, the records the card produced in that interval: typically none
//   unless card.sampling is set. The card queues them behind the buffer's content; records past
//   the buffer's capacity are dropped and set the overflow flags, so there is no need to append
//   more than card.room + 1. Under the calibration set-up the card writes the fine-counter
//   period into bits 0-12 of every record's time word, whatever the source put there.
// - onRequest: called after the card has answered a request successfully (failed and injected
//   failures are not reported), with the request's code and input bytes, for requests whose
//   effect the card itself does not model (IOCTL_CLEAR_ENCODER, for instance).
// Records queued with VexaSimQueueSamples bypass the source and are delivered as given.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual void advance(const CardSnapshot &card, std::uint64_t nowMs, std::vector<RawSample> &out) = 0;
    virtual void onRequest(std::uint32_t /*code*/, const std::uint8_t * /*in*/, std::uint32_t /*inSize*/) {}
};

// Installs a card's sample source; null restores the built-in one, which produces records only
// under the calibration set-up while sampling (kCalibrationRecordsPerMs, all fields 0 but the
// fine bits). VexaSimReset restores the built-in source too.
void SetSampleSource(std::shared_ptr<SampleSource> source, std::uint32_t card = SelectedCard());

}  // namespace vexa::sim
