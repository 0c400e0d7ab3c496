// The Windows console's stop requests, taken into the stop path that signals take elsewhere.
#pragma once

namespace vexa::scan {

// Windows: Ctrl-C, Ctrl-Break and the console's closing (also log-off and shut-down) make the
// stop request a signal makes on POSIX systems (RequestStop, stop.h), as SIGINT, SIGBREAK and
// SIGTERM, so that a scan stops, switches everything off and writes its outputs: exit status
// 130, 149 and 143. A second request once everything is off ends the program at once, as a
// second signal does. For the
// console's closing the system ends the process as soon as the handler returns (and after some
// 5 s in any case): the handler returns only when the program ends. Elsewhere: nothing (the
// signals' handlers do it).
void StopOnConsoleEvents();

}  // namespace vexa::scan
