/*
 * Stops a run in two stages, through three marks shared by the signal handlers and the running
 * program. The first signal is only recorded, which leaves the orderly shutdown to the code that
 * polls for it. A later one is parked in gHeld and ends the process only once StopSwitchedOff has
 * been called, whichever of the two comes first.
 */
#include "stop.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "files.h"

#if defined(_WIN32)
#include <io.h>
#define VEXA_WRITE_STDERR(text, size) _write(2, text, static_cast<unsigned>(size))
#else
#include <unistd.h>
#define VEXA_WRITE_STDERR(text, size) ::write(2, text, size)
#endif

namespace vexa::scan {

volatile std::sig_atomic_t gInterrupted = 0;

namespace {

std::atomic<int> gHeld{0};
std::atomic<bool> gSwitchedOff{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop request is made from signal handlers");

// Only calls a signal handler may make.
[[noreturn]] void EndNow() {
    FinishTemporariesAtOnce();
    static const char kLine[] =
        "\nvexa-scan: stopped at once by a second signal: sampling, laser and motors are off; what was written as "
        "it went is kept to its last whole record, the other outputs are not written\n";
    [[maybe_unused]] auto written = VEXA_WRITE_STDERR(kLine, sizeof kLine - 1);
    // _Exit runs no atexit handlers or static destructors, which a signal handler could not safely
    // enter. The status comes from the first signal, not the second: SIGINT followed by SIGTERM
    // gives 128 + 2 = 130.
    std::_Exit(InterruptedStatus(gInterrupted));
}

extern "C" void OnSignal(int signal) { RequestStop(signal); }

// The signals that ask for a stop, each with the name the summary gives it.
struct StopSignal {
    int signal;
    const char *name;
};
constexpr StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"},
#if defined(SIGHUP)
    {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
#endif
#if defined(SIGBREAK)
    {SIGBREAK, "SIGBREAK"},
#endif
};

}  // namespace

int InterruptedStatus(int signal) { return 128 + signal; }

const char *SignalName(int signal) {
    if (signal == 0) return nullptr;
    for (const StopSignal &s : kStopSignals)
        if (s.signal == signal) return s.name;
    return "a signal";
}

void RequestStop(int signal) {
    if (gInterrupted == 0) {
        gInterrupted = signal;
        return;
    }
    // Stored before gSwitchedOff is read, while StopSwitchedOff stores that mark before reading
    // this one: whichever store comes second, its caller sees both, so a request arriving in
    // between is not lost.
    gHeld = signal;
    if (gSwitchedOff) EndNow();
}

void StopSwitchedOff() {
    gSwitchedOff = true;
    if (gHeld != 0) EndNow();
}

void ResetStop() {
    gInterrupted = 0;
    gHeld = 0;
    gSwitchedOff = false;
}

void InstallStopHandlers() {
    for (const StopSignal &s : kStopSignals) std::signal(s.signal, OnSignal);
    // A closed pipe or a file grown past its limit fails the write instead, which the outputs
    // report (files.h).
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace vexa::scan
