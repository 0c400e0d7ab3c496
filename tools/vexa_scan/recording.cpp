/*
 * Stores raw samples in a little-endian binary file and reads them back for a replay. The writer
 * puts down a fixed-size header and then appends records; the reader checks the header, skips what
 * it does not know of it and hands out whole records in batches. Both sides share the byte offsets
 * below and the Put32/Get32 pair, so a change to one side's layout must be made on the other.
 * Reading goes through one buffer that fill() refills, and open() must succeed before read() is
 * called.
 */
#include "recording.h"

#include <algorithm>
#include <cstring>

#include "api/calibration.h"

namespace vexa::scan {

namespace {

using calibration::kCalValueMax;
using calibration::kCalValueMin;

// Byte offsets of the header's fields.
enum : std::size_t {
    // Also the length of the magic: the version byte follows its seven characters directly, and
    // open() compares this many bytes.
    kAtVersion = 7,
    kAtHeaderSize = 8,
    kAtCardModel = 12,
    kAtCalValue = 16,
    kAtPeriod = 20,
    kAtFValue = 24,
    kAtResolution = 28,
    kAtCounts1 = 32,
    kAtCounts2 = 36,
    kAtZero1 = 40,
    kAtZero2 = 44,
};

// Shifts instead of a memory copy keep the file the same on any host: 650 (0x28A) is stored as 8A
// 02 00 00.
void Put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t *p) {
    // Each byte is widened to unsigned before its shift; a plain byte would become a signed int,
    // and a top byte of 0x80 or more would be shifted into its sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Gives, for example, "card model 5 (byte 12)", so that the place can be found in a hex dump. The
// long long takes both the signed and the unsigned 32-bit fields unchanged.
std::string Field(const char *name, long long value, std::size_t offset) {
    return std::string(name) + " " + std::to_string(value) + " (byte " + std::to_string(offset) + ")";
}

}  // namespace

// Returns the first problem found, or an empty string when there is none. With several bad fields
// the later ones go unmentioned.
std::string HeaderProblem(const RawHeader &h, std::uint64_t fileSize) {
    if (h.headerSize < kRawHeaderSize)
        return Field("header size", h.headerSize, kAtHeaderSize) + " is below " + std::to_string(kRawHeaderSize);
    if (h.headerSize % kRawHeaderStep != 0)
        return Field("header size", h.headerSize, kAtHeaderSize) + " is not " + std::to_string(kRawHeaderSize) +
               " and whole " + std::to_string(kRawHeaderStep) + "-byte steps";
    if (h.headerSize > fileSize)
        return Field("header size", h.headerSize, kAtHeaderSize) + " is beyond the file's " + std::to_string(fileSize) +
               " bytes";
    if (h.cardModel != 0 && h.cardModel != 1)
        return Field("card model", h.cardModel, kAtCardModel) + " is neither 0 nor 1";
    if (h.calValue < kCalValueMin || h.calValue > kCalValueMax)
        return Field("cal value", h.calValue, kAtCalValue) + " lies outside " + std::to_string(kCalValueMin) + " to " +
               std::to_string(kCalValueMax) + ", what a calibration gives";
    for (int e = 0; e < 2; ++e)
        if (h.countsPerRev[e] == 0)
            return Field(e == 0 ? "counts per revolution of encoder 1" : "counts per revolution of encoder 2", 0,
                         e == 0 ? kAtCounts1 : kAtCounts2) +
                   " cannot turn counts into angles";
    return {};
}

// --- Writer -----------------------------------------------------------------------------------

bool RawWriter::open(const std::string &path, const RawHeader &h, std::string &error, bool noReplace) {
    if (!file_.open(path, error, OutputFile::kStream, noReplace)) return false;
    records_ = 0;
    // Zeroed first, so header bytes that no field covers are written as 0.
    std::uint8_t b[kRawHeaderSize] = {};
    std::memcpy(b, kRecordingMagic, 7);
    b[kAtVersion] = static_cast<std::uint8_t>(kRecordingVersion);
    // The size written is this layout's own; h.headerSize is not looked at.
    Put32(b + kAtHeaderSize, static_cast<std::uint32_t>(kRawHeaderSize));
    // Signed fields go in as their 32-bit pattern, -1 as FF FF FF FF, and the reader's cast back
    // to int32 restores them.
    Put32(b + kAtCardModel, static_cast<std::uint32_t>(h.cardModel));
    Put32(b + kAtCalValue, static_cast<std::uint32_t>(h.calValue));
    Put32(b + kAtPeriod, h.periodUs);
    Put32(b + kAtFValue, static_cast<std::uint32_t>(h.fValue));
    Put32(b + kAtResolution, static_cast<std::uint32_t>(h.resolutionCode));
    Put32(b + kAtCounts1, h.countsPerRev[0]);
    Put32(b + kAtCounts2, h.countsPerRev[1]);
    Put32(b + kAtZero1, h.zeroOffset[0]);
    Put32(b + kAtZero2, h.zeroOffset[1]);
    if (file_.write(b, sizeof b)) return true;
    error = file_.failure();
    return false;
}

// Stops at the first record the file refuses; records_ then counts the ones accepted before it.
// Bytes 0 to 3 are single-byte fields, followed by three 32-bit words, and read() takes them from
// the same places.
bool RawWriter::write(const RawSample *samples, std::size_t count) {
    std::uint8_t b[kRawRecordSize];
    for (std::size_t i = 0; i < count; ++i) {
        const RawSample &s = samples[i];
        b[0] = s.status;
        b[1] = s.temperatureByte;
        b[2] = s.signal;
        b[3] = s.rowSelector;
        Put32(b + 4, s.encoder1);
        Put32(b + 8, s.encoder2);
        Put32(b + 12, s.timeWord);
        if (!file_.write(b, sizeof b)) return false;
        ++records_;
    }
    return true;
}

// --- Reader -----------------------------------------------------------------------------------

RawReader::~RawReader() = default;

// Copies the next `size` bytes to `to`, or skips them when `to` is null. Less than `size` comes
// back only at the end of the file, and -1 on a read error, even if some bytes were already
// copied.
std::ptrdiff_t RawReader::fill(std::uint8_t *to, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        if (at_ == end_) {
            const std::ptrdiff_t n = file_->read(buffer_.data(), buffer_.size());
            if (n < 0) return -1;
            if (n == 0) break;
            at_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        // A request may straddle two buffer loads: with 10 bytes left, a request for 16 takes
        // those 10, refills, then takes 6.
        const std::size_t take = std::min(size - got, end_ - at_);
        if (to != nullptr) std::memcpy(to + got, buffer_.data() + at_, take);
        at_ += take;
        got += take;
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool RawReader::open(const std::string &path, RawHeader &h, bool force, std::string &error) {
    file_ = std::make_unique<host::RegularFile>(path.c_str());
    const std::int64_t length = file_->size();
    if (!file_->open() || length < 0) {
        error = "cannot open '" + path + "' for reading as a regular file (missing, unreadable, a directory, FIFO or device)";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(length);
    // fill() reads as much as the buffer's size allows, so it is sized before the header is read.
    buffer_.resize(std::size_t{1} << 16);
    std::uint8_t b[kRawHeaderSize];
    const std::ptrdiff_t read = fill(b, sizeof b);
    if (read < 0) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // An empty file gives 0 here: comparing no bytes counts as a match, so it is reported below as
    // ending at byte 0.
    const auto got = static_cast<std::size_t>(read);
    // The magic as far as the file goes, the version, and only then the header's length: a file
    // cut short within its header says so rather than that it is no recording.
    if (std::memcmp(b, kRecordingMagic, std::min<std::size_t>(got, kAtVersion)) != 0) {
        error = "'" + path + "' is no vexa-scan raw recording (no " + kRecordingMagic +
                std::string(1, kRecordingVersion) + " header at byte 0)";
        return false;
    }
    // Byte 7 was read only if more than seven bytes came; before that b holds nothing to compare.
    if (got > kAtVersion && b[kAtVersion] != kRecordingVersion) {
        error = "'" + path + "' is a raw recording of layout " + std::string(1, static_cast<char>(b[kAtVersion])) +
                " (byte 7); this vexa-scan reads layout " + kRecordingVersion;
        return false;
    }
    if (got < sizeof b) {
        error = "'" + path + "' ends at byte " + std::to_string(got) + ", within the " +
                std::to_string(kRawHeaderSize) + "-byte header of a raw recording (cut short?)";
        return false;
    }
    // The caller's header is filled before it is judged, so it has changed even when open() then
    // refuses the file.
    h.headerSize = Get32(b + kAtHeaderSize);
    h.cardModel = static_cast<std::int32_t>(Get32(b + kAtCardModel));
    h.calValue = static_cast<std::int32_t>(Get32(b + kAtCalValue));
    h.periodUs = Get32(b + kAtPeriod);
    h.fValue = static_cast<std::int32_t>(Get32(b + kAtFValue));
    h.resolutionCode = static_cast<std::int32_t>(Get32(b + kAtResolution));
    h.countsPerRev[0] = Get32(b + kAtCounts1);
    h.countsPerRev[1] = Get32(b + kAtCounts2);
    h.zeroOffset[0] = Get32(b + kAtZero1);
    h.zeroOffset[1] = Get32(b + kAtZero2);
    std::string problem = HeaderProblem(h, size);
    if (!problem.empty() && !force) {
        error = "'" + path + "' holds what no recording of a card holds: " + problem +
                " (a damaged file?): add --force to replay it all the same";
        return false;
    }
    // Empty for a sound header; otherwise the problem that `force` let pass.
    forced_ = problem;
    // Only a forced header gets here with such a size, as HeaderProblem() names each of these
    // cases. Falling back to the known size keeps the subtractions below from wrapping and takes
    // the records from right behind the known fields: a forced header size of 0 becomes
    // kRawHeaderSize.
    if (h.headerSize < kRawHeaderSize || h.headerSize > size || h.headerSize % kRawHeaderStep != 0)
        h.headerSize = kRawHeaderSize;
    // A later layout may carry more header: skip what this one does not know.
    if (fill(nullptr, h.headerSize - kRawHeaderSize) != static_cast<std::ptrdiff_t>(h.headerSize - kRawHeaderSize)) {
        error = "cannot read '" + path + "' past its header";
        return false;
    }
    start_ = h.headerSize;
    // The division drops a partial record at the end: with 16-byte records, 100 bytes after the
    // header count as 6, with 4 left over.
    records_ = (size - h.headerSize) / kRawRecordSize;
    return true;
}

// Empty until read() has run into the partial record, since trailing_ is set there and not by
// open().
std::string RawReader::trailingNote() const {
    if (trailing_ == 0) return {};
    return "the recording ends in a partial record (" + std::to_string(trailing_) + " of " +
           std::to_string(kRawRecordSize) + " bytes, at byte " + std::to_string(start_ + records_ * kRawRecordSize) +
           "), left out";
}

std::size_t RawReader::read(RawSample *samples, std::size_t max) {
    std::size_t n = 0;
    std::ptrdiff_t got = 0;
    std::uint8_t b[kRawRecordSize];
    // Room is checked before fill(), which would otherwise consume a record that has nowhere to
    // go.
    while (n < max && (got = fill(b, sizeof b)) == static_cast<std::ptrdiff_t>(sizeof b)) {
        RawSample &s = samples[n++];
        s.status = b[0];
        s.temperatureByte = b[1];
        s.signal = b[2];
        s.rowSelector = b[3];
        s.encoder1 = Get32(b + 4);
        s.encoder2 = Get32(b + 8);
        s.timeWord = Get32(b + 12);
    }
    // When max is reached, got still holds a full record's size and must not pass for a partial
    // one. A 0 (end on a record boundary) or -1 (read error) leaves trailing_ alone too.
    if (n < max && got > 0) trailing_ = static_cast<std::size_t>(got);
    return n;
}

}  // namespace vexa::scan
