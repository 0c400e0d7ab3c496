// The simulated card behind the host seam: registered at load as the device "\\.\QV7200" and
// its clock as the clock of the backends' pauses, so that the library opens the simulated card
// where it would open the driver's device, and a virtual clock costs no time.
#include <memory>

#include "host/control_device.h"
#include "sim/card.h"

namespace vexa::sim {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;

// Every open counts as one of the card's; while the card is absent an open fails as a missing
// driver's does.
class CardDevice final : public host::ControlDevice {
public:
    std::uint32_t open() override { return OpenDevice() ? 0 : kErrorFileNotFound; }
    void close() override { CloseDevice(); }
    std::uint32_t control(std::uint32_t code, const void *in, std::uint32_t inSize, void *out,
                          std::uint32_t outSize, std::uint32_t *returned) override {
        return Control(code, in, inSize, out, outSize, returned);
    }
};

[[maybe_unused]] const bool kRegistered = [] {
    host::RegisterControlDevice("\\\\.\\QV7200", std::make_shared<CardDevice>());
    host::RegisterClock(&Pause);
    return true;
}();

}  // namespace

}  // namespace vexa::sim
