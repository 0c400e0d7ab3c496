// Opening a file that must be a regular file on disk, such as the calibration lookup file.
//
// The call never waits on what the name leads to: a FIFO or named pipe without a writer, a
// terminal, a serial port or the console would make an ordinary open or the reads after it
// wait for input that may never come. Such names are refused as a missing file is.
#pragma once

#include <cstdio>

namespace vexa::host {

// Opens path for reading, in binary mode, when it names a regular file (on Windows: a disk file,
// not a directory). Returns null for anything else: a missing or unreadable file, a directory,
// a FIFO, named pipe or socket, a device (/dev/zero, a terminal, CON, NUL, COM1). Does not
// block, and opens no device at all where the name alone shows what it is. The caller closes
// the stream with fclose. Thread-safe.
std::FILE *OpenRegularFile(const char *path);

}  // namespace vexa::host
