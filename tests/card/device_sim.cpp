// The simulated card as the card tests' device: the VexaSim* API, with a virtual clock.
#include "card/card_device.h"
#include "sim/card.h"
#include "vexa_sim.h"

namespace vexa::test {

namespace {

// Passes the card tests' set-up calls and queries on to the simulator, taking a return of 1 as
// success. The class has no fields, so what a test sets lives in the simulator. Device() hands out
// the one instance, built on its first call.
class SimulatedCard final : public CardDevice {
public:
    const char *name() const override { return "simulated card"; }
    bool available() override { return true; }
    // The virtual clock is requested after the reset, and not at all if the reset fails.
    bool reset() override { return VexaSimReset() == 1 && VexaSimUseVirtualClock(1) == 1; }
    bool queueSamples(const RawSample *samples, std::uint32_t count) override {
        return VexaSimQueueSamples(samples, count) == 1;
    }
    bool setFirmwareWord(std::uint16_t word) override { return VexaSimSetFirmwareWord(word) == 1; }
    bool setFineCounterPeriod(std::uint32_t period) override { return VexaSimSetFineCounterPeriod(period) == 1; }
    bool setReadLimit(std::uint32_t records) override { return VexaSimSetReadLimit(records) == 1; }
    bool setOverflow(std::uint32_t flag) override { return VexaSimSetOverflow(static_cast<int>(flag)) == 1; }
    // With after 1 and times 1, the period test lets register 5's write through and fails register
    // 7's.
    bool failRequest(std::uint32_t code, std::uint32_t after, std::uint32_t times) override {
        return VexaSimFailRequest(code, after, times) == 1;
    }
    std::optional<std::uint16_t> registerValue(std::uint16_t reg) override {
        unsigned short value = 0;
        // A failed lookup gives nullopt, so it cannot pass for a register holding 0.
        if (VexaSimGetRegister(reg, &value) != 1) return std::nullopt;
        return value;
    }
    std::vector<LoggedRequest> log() override {
        std::vector<LoggedRequest> out;
        for (const sim::ReceivedRequest &r : sim::ReceivedRequests()) {
            out.push_back({r.code, r.inputSize, r.input, r.outputSize});
        }
        return out;
    }
    std::uint32_t capacity() const override { return VEXA_SIM_BUFFER_CAPACITY; }
    std::uint32_t openCount() override { return VexaSimDeviceOpenCount(); }
    bool setPresent(bool present) override {
        // The card comes back through a full reset, so the open test takes openCount() anew
        // afterwards.
        if (present) return VexaSimReset() == 1 && VexaSimUseVirtualClock(1) == 1;
        return VexaSimSetPresent(0) == 1;
    }
    std::optional<std::uint64_t> pausedMs() override { return VexaSimElapsedMs(); }
    // Having no value makes the open test skip its access and share checks.
    std::optional<OpenParameters> lastOpen() override { return std::nullopt; }
    bool sharedAcrossProcesses() const override { return false; }
};

}  // namespace

CardDevice &Device() {
    static SimulatedCard device;
    return device;
}

}  // namespace vexa::test
