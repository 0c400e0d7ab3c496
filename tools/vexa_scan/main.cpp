// vexa-scan: acquires a calibrated scan end to end with the Vexa card and its QV7200 sensor (the
// simulated scanner where the library is built with the simulator), or converts a raw recording
// again. `vexa-scan --help` documents every option.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "console_events.h"
#include "live/live_view.h"
#include "options.h"
#include "road.h"

namespace {

extern "C" void OnInterrupt(int signal) {
    vexa::scan::gInterrupted = signal;
    // A second signal of the same kind ends the program at once.
    std::signal(signal, SIG_DFL);
}

}  // namespace

int main(int argc, char **argv) {
    vexa::scan::Options options;
    std::string error;
    if (!vexa::scan::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vexa-scan: %s (see vexa-scan --help)\n", error.c_str());
        return vexa::scan::kExitUsage;
    }
    if (options.help) {
        vexa::scan::PrintHelp(stdout);
        return vexa::scan::kExitDone;
    }
    if (options.version) {
        vexa::scan::PrintVersion(stdout);
        return vexa::scan::kExitDone;
    }
    // Ctrl-C, a kill, and the terminal closing end a run the same way.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#if defined(SIGHUP)
    std::signal(SIGHUP, OnInterrupt);
#endif
#if defined(SIGPIPE)
    // With the terminal gone, so may be the reader of a pipe the messages go to: a write there
    // must fail, not end the program before it has switched everything off and written its files.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    vexa::scan::StopOnConsoleEvents();  // Windows: Ctrl-C, Ctrl-Break, the console closing
    std::string program = argc > 0 ? argv[0] : "vexa-scan";
    // The live view serves from before the run (which --live-wait holds until a page listens)
    // until a signal after it.
    // What it says of the live view before and after the run goes to a console of its own.
    std::unique_ptr<vexa::scan::live::LiveView> live;
    vexa::scan::Console console(stderr, vexa::scan::SummaryStream(options));
    if (!options.live.empty()) {
        live = std::make_unique<vexa::scan::live::LiveView>(!options.replay.empty());
        if (auto failure = live->Start(options.live, console)) {
            console.failed("start the live view on " + options.live, failure->what);
            return failure->usage ? vexa::scan::kExitUsage : vexa::scan::kExitFailed;
        }
        if (options.liveWait) live->WaitForPage(vexa::scan::gInterrupted, console);
        if (vexa::scan::gInterrupted) return vexa::scan::InterruptedStatus(vexa::scan::gInterrupted);
    }
    int status = options.replay.empty() ? vexa::scan::Scan(options, program, live.get())
                                        : vexa::scan::Replay(options, program, live.get());
    if (live && status == vexa::scan::kExitDone && !vexa::scan::gInterrupted)
        live->Linger(vexa::scan::gInterrupted, console);
    return status;
}
