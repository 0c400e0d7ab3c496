// The acquisition road of vexa-scan, from opening the port to calibrated points on disk, and
// the replay of a raw recording.
#pragma once

#include <cstdio>
#include <string>

#include "options.h"
#include "report.h"
#include "stop.h"

namespace vexa::scan {

// A stop requested (gInterrupted, stop.h) while acquiring: the road stops, switches everything
// off and writes what it has (a continuous scan ends so, with exit status 0); during the set-up
// it ends within half a second and writes nothing. Scan and Replay give the exit status.

// Where the summary and the files written are told: the standard output, or the standard error
// when the summary's JSON takes the standard output (--summary-json -).
std::FILE *SummaryStream(const Options &options);

// observer, when given, follows the run beside the console.
int Scan(const Options &options, const std::string &programPath, Observer *observer = nullptr);
int Replay(const Options &options, const std::string &programPath, Observer *observer = nullptr);

}  // namespace vexa::scan
