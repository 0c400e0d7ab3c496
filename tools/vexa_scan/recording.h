// The raw recording vexa-scan writes with --raw and reads back with --replay: a 64-byte header
// with the card settings the conversion needs, then the card's 16-byte sample records as they
// came. docs/recording.md states the layout byte by byte; this module and the Python package's
// reader follow it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "host/file.h"
#include "vexa.h"

namespace vexa::scan {

// "VEXARAW" then the layout's version as one ASCII digit. The digit changes only when bytes
// already defined change their meaning; a header that grows keeps it and says so in its size.
constexpr char kRecordingMagic[] = "VEXARAW";
constexpr char kRecordingVersion = '1';
constexpr std::size_t kRawHeaderSize = 64, kRawRecordSize = 16;
// A header that grows does so in whole steps of this many bytes, so that its size is 64, 80, 96...
constexpr std::size_t kRawHeaderStep = 16;

// The settings a raw recording carries, so that a replay converts its samples as the scan did.
struct RawHeader {
    std::uint32_t headerSize = kRawHeaderSize;
    std::int32_t cardModel = 0;
    std::int32_t calValue = 0;
    std::uint32_t periodUs = 0;
    std::int32_t fValue = 0;
    std::int32_t resolutionCode = 0;
    std::uint32_t countsPerRev[2] = {2000, 2000};
    std::uint32_t zeroOffset[2] = {0, 0};
};

// Why a header holds what no recording of a card holds, naming the first such field in the order
// of the layout with its byte offset; empty when every field is one a card gives. fileSize is
// the recording's length in bytes.
std::string HeaderProblem(const RawHeader &header, std::uint64_t fileSize);

// Writes a recording under its temporary name; commit() puts it in place. It is data written as
// it goes (OutputFile::kStream): when the disk refuses more, what it holds is kept, cut at its
// last whole record.
class RawWriter {
public:
    bool open(const std::string &path, const RawHeader &header, std::string &error, bool noReplace = false);
    bool write(const RawSample *samples, std::size_t count);
    // Hands what was written so far to the operating system, so that a recording that runs for
    // hours is on disk as it goes.
    bool flush() { return file_.flush(); }
    OutputFate commit() {
        return file_.commit(static_cast<long long>(kRawHeaderSize + kRawRecordSize * records_));
    }
    const OutputFile &file() const { return file_; }

private:
    OutputFile file_;
    std::uint64_t records_ = 0;
};

class RawReader {
public:
    RawReader() = default;
    RawReader(const RawReader &) = delete;
    RawReader &operator=(const RawReader &) = delete;
    ~RawReader();
    // False with a message when the file is no regular file that can be read (a FIFO or device
    // is refused at once, never waited on), is no raw recording, or holds what no recording of a
    // card holds (HeaderProblem). With force such a header is read all the same (a header size
    // below 64, beyond the file or off the 16-byte steps taken as 64, the size every recording so
    // far has) and the problem kept in forced().
    bool open(const std::string &path, RawHeader &header, bool force, std::string &error);
    // Up to max records; 0 at the end. A partial record at the end is dropped and its length
    // kept in trailingBytes().
    std::size_t read(RawSample *samples, std::size_t max);
    std::size_t trailingBytes() const { return trailing_; }
    // The warning of a partial record at the end, with its length and offset, once read() has
    // met it; empty otherwise.
    std::string trailingNote() const;
    // The whole records the file holds after its header.
    std::uint64_t records() const { return records_; }
    // The problem of a header read with force; empty when there was none.
    const std::string &forced() const { return forced_; }

private:
    // Bytes of the file, through the buffer; what was read (0 at the end, -1 on a failure).
    std::ptrdiff_t fill(std::uint8_t *to, std::size_t size);

    std::unique_ptr<host::RegularFile> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, end_ = 0;  // the unread bytes of buffer_
    std::uint64_t start_ = kRawHeaderSize, records_ = 0;
    std::size_t trailing_ = 0;
    std::string forced_;
};

}  // namespace vexa::scan
