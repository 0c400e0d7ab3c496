// How vexa-scan stops: the exit statuses, and the one stop request that every signal that would
// end the program makes (and that the Windows console's Ctrl-C and close are to make too).
//
// The first request is kept in gInterrupted, which the road looks at between its steps and
// transfers: it then switches sampling, motors and laser off, closes card and port, and finishes
// every output by the file module's rule (complete, or removed, or cut and kept). A further
// request during that stop is held until everything is switched off; from then on it ends the
// process at once, the temporary files finished as a signal handler can (FinishTemporariesAtOnce:
// the data written as it went kept, the rest removed), so that no NAME.part is left.
#pragma once

#include <csignal>

namespace vexa::scan {

// Exit statuses.
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;

// The signal that asked the run to stop, 0 while none did.
extern volatile std::sig_atomic_t gInterrupted;

// 128 + the signal's number, as a shell reports a death by that signal: 130 for SIGINT, 143 for
// SIGTERM, 129 for SIGHUP.
int InterruptedStatus(int signal);
// "SIGINT", "SIGTERM", ... (what stopped a run); null for 0.
const char *SignalName(int signal);

// The stop's one entry point, safe in a signal handler and from any thread.
void RequestStop(int signal);
// Sampling, motors and laser are off (or were never on): a request held meanwhile, or one that
// comes from now on while a stop is under way, ends the process at once.
void StopSwitchedOff();
// Clears the request and the switch-off mark, for a program that runs the road more than once
// (the tests).
void ResetStop();

// RequestStop for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and SIGXCPU (those
// the system has). SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe fails with EPIPE,
// one past the file size limit with EFBIG, and each is then a failed write like any other (the
// summary's JSON not written is a failure of the run).
void InstallStopHandlers();

}  // namespace vexa::scan
