// vexa-scan: acquires a calibrated scan end to end with the Vexa card and its QV7200 sensor (the
// simulated scanner where the library is built with the simulator), or converts a raw recording
// again. `vexa-scan --help` documents every option.
#include <cstdio>
#include <memory>
#include <string>

#include "console_events.h"
#include "live/live_view.h"
#include "options.h"
#include "road.h"
#include "standard_output.h"
#include "stop.h"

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
    // Ctrl-C, a kill, the terminal closing, a limit reached: every signal that would end the
    // program asks the road to stop, which switches everything off and finishes the outputs.
    vexa::scan::InstallStopHandlers();
    // The JSON alone on the standard output: everything else printed there meanwhile goes to the
    // standard error.
    if (options.summaryJson == "-" && !vexa::scan::ReserveStandardOutput()) {
        std::fprintf(stderr, "vexa-scan: cannot keep the standard output for the summary's JSON\n");
        return vexa::scan::kExitFailed;
    }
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
