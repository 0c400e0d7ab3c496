// The check vexa-scan makes of a lookup file before it scans with it. The library loads any
// text: a file that stops early or holds a word leaves tables that turn every sample into 0 mm,
// and only a wrong last value is refused. This check refuses, with a message naming what is
// missing or where the file stops, every file that is not complete and numeric in the layout
// the library reads: the bin line (1 to 63 values), as many bin temperatures, the nine
// temperature coefficients, 256 rows of uncorrected ranges and the sample-rate offset, -20 to 20.
// It reads the file as the load does, with the library's own number reader and file module: the
// same grammar, the same end of the bin line, the tables' values in single precision (one beyond
// a float is refused, as the load refuses it), and a regular file only (a folder, a FIFO or a
// device is refused at once). It is stricter than the load in one way: a value must stand alone
// between white space ("12abc", which the load reads as 12 followed by a word, is refused).
//
// Beyond what the layout allows, it finds what no real calibration is (LookupFacts::implausible):
// ranges that do not increase from bin to bin as the library holds them (on the bin line, or in
// a row of uncorrected ranges), a row of zeros only, a file that ends within its last value (no
// line end or other white space after it, as when "1.5" was cut to "1."). The library loads such
// a file all the same; the tool refuses it unless told to go on (--force).
#pragma once

#include <string>

namespace vexa::scan {

struct LookupFacts {
    int bins = 0;
    double sampleRateOffset = 0;
    std::string implausible;  // the first thing no calibration is, with where it stands; empty: none
};

// True when the file is complete (facts.implausible may still name a fault); otherwise false
// with a message.
bool CheckLookupFile(const std::string &path, LookupFacts &facts, std::string &error);

}  // namespace vexa::scan
