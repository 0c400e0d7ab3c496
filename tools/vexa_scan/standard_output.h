// The standard output given to one text alone (--summary-json -: the summary's JSON). While the
// program runs, descriptor 1 points at the standard error, so that whatever else is printed
// there (the library's own lines among them) goes to the standard error; the text is written at
// the end to a duplicate of the original standard output, and a failed write is a failure.
#pragma once

#include <string>

namespace vexa::scan {

// Keeps the original standard output for WriteReservedOutput and points descriptor 1 at the
// standard error. False (and nothing changed) when the system refuses.
bool ReserveStandardOutput();
// Writes text to the reserved standard output (the standard output itself when none was
// reserved); false with the system's reason.
bool WriteReservedOutput(const std::string &text, std::string &error);

}  // namespace vexa::scan
