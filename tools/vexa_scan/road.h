// The acquisition road of vexa-scan, from opening the port to calibrated points on disk, and
// the replay of a raw recording.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "options.h"
#include "report.h"

namespace vexa::scan {

// The signal that asked the road to stop (SIGINT, SIGTERM, SIGHUP), 0 while none did. While
// acquiring, the road then stops, switches everything off and writes what it has (a continuous
// scan ends so, with exit status 0); during the set-up it ends within half a second and writes
// nothing.
extern volatile std::sig_atomic_t gInterrupted;

// Exit statuses.
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;
// 128 + the signal's number, as a shell reports a death by that signal: 130 for SIGINT, 143 for
// SIGTERM, 129 for SIGHUP.
int InterruptedStatus(int signal);

// Where the summary and the files written are told: the standard output, or the standard error
// when the summary's JSON takes the standard output (--summary-json -).
std::FILE *SummaryStream(const Options &options);

// observer, when given, follows the run beside the console.
int Scan(const Options &options, const std::string &programPath, Observer *observer = nullptr);
int Replay(const Options &options, const std::string &programPath, Observer *observer = nullptr);

}  // namespace vexa::scan
