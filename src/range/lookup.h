// The calibration lookup file.
//
// A text file of decimal numbers, in this order: the bin line (N values of BinRanges; it ends at
// the first line end that follows a value with only spaces between, or at the end of the file;
// other white space before the line end lets it run on), N values of BinTemperatures, the nine
// temperature coefficients, 256 rows of N UncorrectedRanges entries, and the sample-rate offset
// in double precision. After the bin line, line ends carry no meaning. A line ends with LF or
// CR LF, on every build. Whatever follows the offset is ignored.
//
// A load changes exactly the entries it reads: entries beyond the file's bin count, and those a
// file ending early never reaches, keep their values. A file that ends early, or has a text that
// is not a number after the bin line, loads what came before and succeeds with offset 0.
#pragma once

#include <cstdint>

namespace vexa {

// What a load gives the calling card: its result and the sample-rate offset that the card takes
// (the file's when the result is 1, else 0).
struct LookupLoad {
    std::int32_t result;
    double sampleRateOffset;
};

// Reads fileName into the process-wide tables and its last value as the sample-rate offset.
//
// The result is 1, or 0 when:
// - the file cannot be opened, is no regular file (a directory, a FIFO, a socket, a device or
//   terminal: refused without waiting for it), or cannot be read: tables unchanged;
// - the file is refused, tables unchanged: a bin line of more than 63 values (a row has room
//   for 63), a bin line with a text that is not a number (its reading would never end), or a
//   table value too large for single precision;
// - a conversion holds the tables the load would write for longer than the load waits
//   (TableWriter::kSpareWaitLimitMs): tables unchanged;
// - the offset lies outside -20 to 20 (a file of the older layout, without offset): the tables
//   hold the file's values and two lines of warning go to standard error.
// Loads are serialised process-wide; a conversion running meanwhile sees either the old tables
// or the new ones, whole.
LookupLoad LoadLookupFile(const char *fileName);

}  // namespace vexa
