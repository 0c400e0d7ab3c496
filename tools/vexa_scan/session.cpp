#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "stop.h"

namespace vexa::scan {

void Session::close() {
    if (card >= 0) {
        const auto c = static_cast<std::uint32_t>(card);
        if (sampling) VexaSamplingDisable(c);
        if (motors) {
            VexaSetMotorPower(c, 1, 0);
            VexaSetMotorPower(c, 2, 0);
        }
        if (laser) VexaLaserOff(c);
        VexaClose(c);
        card = -1;
    }
    if (portOpen) VexaClosePort(&port);
    portOpen = false;
}

// The message comes from this thread, not through the road's observers (which are the road
// thread's alone), as the last thing before the process ends.
void SetupWatch::run() {
    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> lock(mutex_);
    std::chrono::steady_clock::time_point seen{};
    bool pending = false;
    while (!done_) {
        wake_.wait_for(lock, 20ms);
        if (done_ || gInterrupted == 0) continue;
        auto now = std::chrono::steady_clock::now();
        if (!pending) {
            pending = true;
            seen = now;
        } else if (now - seen >= 250ms) {
            int signal = gInterrupted;
            std::fprintf(stderr, " interrupted\nvexa-scan: interrupted during the set-up (%s): nothing written\n",
                         step_.c_str());
            std::fflush(stderr);
            std::_Exit(InterruptedStatus(signal));
        }
    }
}

}  // namespace vexa::scan
