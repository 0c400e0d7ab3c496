// vexa-scan: acquires a calibrated scan end to end with the Vexa card and its QV7200 sensor (the
// simulated scanner where the library is built with the simulator), or converts a raw recording
// again. `vexa-scan --help` documents every option.
#include <csignal>
#include <cstdio>
#include <string>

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
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::string program = argc > 0 ? argv[0] : "vexa-scan";
    return options.replay.empty() ? vexa::scan::Scan(options, program) : vexa::scan::Replay(options, program);
}
