// What a scan holds while it runs: the port and the card with what it switched on (Session, the
// guard that switches everything off and closes it on every way out), and the watch over the
// set-up's long library calls (SetupWatch).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "vexa.h"

namespace vexa::scan {

// Everything the road switched on or opened: switched off and closed again when the session ends
// (close(), or its destruction on any way out of the road), sampling first, then the motors,
// then the laser, then the card and the port.
struct Session {
    PortRecord port{};
    bool portOpen = false;
    std::int32_t card = -1;
    bool laser = false, motors = false, sampling = false;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { close(); }
    void close();
};

// The set-up spends seconds inside library calls (the calibration and the sampling set-up
// pause for 1.65 s each) that a signal does not cut short. While it runs, this watch acts for
// the road: the road looks at gInterrupted after every step; when a signal has waited a quarter
// of a second without the road reaching the end of its step, the watch ends the process itself.
// That is safe at this point: no output has been opened (they are opened after the set-up, under
// temporary names), laser and motors are still off, the operating system closes the card and
// the port, and the card's lock, held by an ending process, passes to its next user as an
// abandoned lock.
class SetupWatch {
public:
    SetupWatch() : thread_([this] { run(); }) {}
    ~SetupWatch() { stop(); }
    void step(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = what;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string step_;
    std::thread thread_;
};

}  // namespace vexa::scan
