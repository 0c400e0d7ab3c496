// The simulated cards behind the host seam: registered at load as the device "\\.\QV7200" and
// their clock as the clock of the backends' pauses, so that the library opens a simulated card
// where it would open the driver's device, and a virtual clock costs no time.
#include <memory>

#include "host/comm_device.h"
#include "host/control_device.h"
#include "sim/card.h"

namespace vexa::sim {

namespace {

// One open handle, bound to its card until the handle is closed.
class CardHandle final : public host::ControlHandle {
public:
    explicit CardHandle(const Binding &binding) : binding_(binding) {}
    ~CardHandle() override { ReleaseCard(binding_); }
    CardHandle(const CardHandle &) = delete;
    CardHandle &operator=(const CardHandle &) = delete;
    std::uint32_t control(std::uint32_t code, const void *in, std::uint32_t inSize, void *out, std::uint32_t outSize,
                          std::uint32_t *returned) override {
        return Control(binding_, code, in, inSize, out, outSize, returned);
    }

private:
    Binding binding_;
};

class CardDevice final : public host::ControlDevice {
public:
    std::shared_ptr<host::ControlHandle> open(std::uint32_t *error) override {
        Binding binding{};
        if (!BindCard(&binding, error)) return nullptr;
        return std::make_shared<CardHandle>(binding);
    }
};

[[maybe_unused]] const bool kRegistered = [] {
    host::RegisterControlDevice("\\\\.\\QV7200", std::make_shared<CardDevice>());
    host::RegisterClock(&Pause);
    // The simulated sensors are the COM ports: a number without one is no port at all, so
    // that a program never talks to the host's own serial device by accident.
    host::ReachSystemPortsOnlyWhenMapped();
    return true;
}();

}  // namespace

}  // namespace vexa::sim
