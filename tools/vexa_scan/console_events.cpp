// The console's control events on Windows (console_events.h); nothing elsewhere.
#include "console_events.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <csignal>

#include "stop.h"
#endif

namespace vexa::scan {

#if defined(_WIN32)
namespace {

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT: signal = SIGBREAK; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = SIGTERM; break;
    default: return FALSE;
    }
    // The signals' own stop: a second request once everything is off ends the program at once.
    RequestStop(signal);
    // The process ends when this returns: the stop path is left to run until the program
    // itself ends (which ends this thread too).
    if (signal == SIGTERM) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void StopOnConsoleEvents() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
#else
void StopOnConsoleEvents() {}
#endif

}  // namespace vexa::scan
