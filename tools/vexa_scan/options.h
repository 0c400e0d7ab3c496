// vexa-scan's command line: every option, its default, and the help text that documents them.
// Each option is declared once, in options.cpp's table, which drives the parsing, the help and
// what a replay says it ignores.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/calibration.h"

namespace vexa::scan {

// What a calibration accepts as a cal value (the library's bounds); a value given outside it
// needs --force.
using calibration::kCalValueMax;
using calibration::kCalValueMin;

struct Options {
    std::uint64_t samples = 0;  // 0: from durationS
    bool continuous = false;    // acquire until a signal, then write and end with 0
    double durationS = 10.0;
    std::uint32_t periodUs = 100;
    std::int32_t fValue = 650;
    std::uint32_t motor1 = 26;   // pan: about a tenth of a revolution per second on the simulated head
    std::uint32_t motor2 = 255;  // tilt: full speed
    std::string lookup;          // empty: the shipped file of the simulated sensor
    std::int32_t com = 1;
    std::uint32_t baud = 9600;
    bool calValueGiven = false;
    std::int32_t calValue = 0;
    bool force = false;  // use a cal value outside what a calibration accepts
    std::string out = "scan";
    bool csv = true, ply = true, pcd = false, svg = true;
    bool noOverwrite = false;  // refuse to replace existing outputs
    std::string raw;           // record the raw stream here
    std::string replay;        // convert this recording instead of scanning
    std::string summaryJson;   // write the summary as JSON here ("-": standard output)
    // The live view in the browser.
    std::string live;       // [HOST:]PORT to serve it on; empty: none
    bool liveWait = false;  // begin only once a page listens
    bool help = false, version = false;
    // The options given, by name, in the order given (each once), to tell a replay which of
    // them it ignores.
    std::vector<std::string> given;

    // The number of samples to acquire; 0: until stopped (continuous).
    std::uint64_t sampleCount() const;
    bool wasGiven(const std::string &name) const;
};

// Parses argv; false with a message naming the bad argument.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);
// The option (as given: "--period") acts on a scan alone: a replay, which takes its settings
// from the recording, ignores it.
bool IsScanOnly(const std::string &name);
void PrintHelp(std::FILE *to);
void PrintVersion(std::FILE *to);

}  // namespace vexa::scan
