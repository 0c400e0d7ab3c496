// The card behind the library's device path, as the card tests drive it. One suite runs on two
// devices: the simulated card (the builds with the simulator, through the VexaSim* API) and the
// test driver of tests/driver (the plain Windows build under Wine or on a test machine, through
// the driver's private control codes). A test sets the card up and reads back what the library
// sent only through this interface; everything else goes through the public API, so that the
// library's own device path is what runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa.h"

namespace vexa::test {

// One request as the card received it: the control code, the input bytes (at most 28, the
// card's largest input) and the sizes the library passed.
struct LoggedRequest {
    std::uint32_t code = 0;
    std::uint32_t inputSize = 0;
    std::vector<std::uint8_t> input;
    std::uint32_t outputSize = 0;
    bool operator==(const LoggedRequest &) const = default;
};

// An open of the device as the driver received it.
struct OpenParameters {
    std::uint32_t desiredAccess = 0;
    std::uint32_t shareAccess = 0;
    std::uint32_t createOptions = 0;  // FILE_NO_INTERMEDIATE_BUFFERING (8) for FILE_FLAG_NO_BUFFERING
};

// Each member returns false (or nothing) when the device did not answer; tests assert on it.
class CardDevice {
public:
    virtual ~CardDevice() = default;
    virtual const char *name() const = 0;
    // False when the device cannot be reached at all (the test driver not started): the
    // suite is skipped, or fails under VEXA_REQUIRE_CARD_DEVICE=1.
    virtual bool available() = 0;
    // The card as after power-on (firmware word 1, registers 0, buffer empty, flags clear,
    // switches off, fine-counter period 800, no read limit, no injected failure, log empty).
    virtual bool reset() = 0;
    virtual bool queueSamples(const RawSample *samples, std::uint32_t count) = 0;
    virtual bool setFirmwareWord(std::uint16_t word) = 0;
    virtual bool setFineCounterPeriod(std::uint32_t period) = 0;
    virtual bool setReadLimit(std::uint32_t records) = 0;
    virtual bool setOverflow(std::uint32_t flag) = 0;
    // After `after` more successes, the next `times` requests with this code fail.
    virtual bool failRequest(std::uint32_t code, std::uint32_t after, std::uint32_t times) = 0;
    virtual std::optional<std::uint16_t> registerValue(std::uint16_t reg) = 0;
    // The requests of the card's codes since reset, in order, failed ones included.
    virtual std::vector<LoggedRequest> log() = 0;
    // Records the sample buffer holds before it overflows.
    virtual std::uint32_t capacity() const = 0;
    // Handles open on the device, the device's own bookkeeping handle excluded.
    virtual std::uint32_t openCount() = 0;
    // Takes the card away (the driver stopped) or brings it back (a fresh card).
    virtual bool setPresent(bool present) = 0;
    // Milliseconds paused since reset on a virtual clock; nothing on a real one (the driver),
    // where tests do not time the library's pauses.
    virtual std::optional<std::uint64_t> pausedMs() = 0;
    // The library's last open of the device since reset, where the device sees how it was
    // opened (the driver); nothing on the simulated card, which the backend opens itself.
    virtual std::optional<OpenParameters> lastOpen() = 0;
    // True when other processes reach the same card (the driver's); the simulated card is
    // the process's own.
    virtual bool sharedAcrossProcesses() const = 0;
};

// The build's device.
CardDevice &Device();

// The log as text, one request a line: "<code> in=<size>:<hex bytes> out=<size>".
std::string FormatLog(const std::vector<LoggedRequest> &log);

}  // namespace vexa::test
