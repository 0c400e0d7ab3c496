// Reading a file that must be a regular file on disk, such as the calibration lookup file or the
// simulator's configuration: the one way the library (and its tools) read data from files.
//
// The open never waits on what the name leads to: a FIFO or named pipe without a writer, a
// terminal, a serial port or the console would make an ordinary open or the reads after it
// wait for input that may never come. Such names are refused as a missing file is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::host {

class RegularFile {
public:
    // Opens path for reading, in binary mode, when it names a regular file (on Windows: a disk
    // file, not a directory); otherwise the file is not open(): a missing or unreadable file, a
    // directory, a FIFO, named pipe or socket, a device (/dev/zero, a terminal, CON, NUL, COM1).
    // Does not block, and opens no device at all where the name alone shows what it is.
    explicit RegularFile(const char *path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool open() const { return handle_ != kClosed; }
    // Reads up to size bytes into buffer: the bytes read, 0 at the end of the file, -1 when the
    // file cannot be read (also when it is not open).
    std::ptrdiff_t read(void *buffer, std::size_t size);
    // The file's length in bytes as it is now, -1 when it cannot be told (also when not open).
    std::int64_t size() const;

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // a file descriptor, or a Windows file handle
};

}  // namespace vexa::host
