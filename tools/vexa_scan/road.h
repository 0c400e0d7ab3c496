// The acquisition road of vexa-scan, from opening the port to calibrated points on disk, and
// the replay of a raw recording.
#pragma once

#include <csignal>
#include <string>

#include "options.h"

namespace vexa::scan {

// Set by Ctrl-C: the road stops acquiring, switches everything off and writes what it has.
extern volatile std::sig_atomic_t gInterrupted;

// Exit statuses.
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130;

int Scan(const Options &options, const std::string &programPath);
int Replay(const Options &options, const std::string &programPath);

}  // namespace vexa::scan
