// The point-cloud files of vexa-scan, PLY and PCD: the valid samples as points in metres (x
// ahead, y left, z up, from the sensor) with their signal, written as they come, the point count
// put into the header when the file is finished. And the evenly thinned set that keeps a
// cloud's memory bounded however long a scan runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"

namespace vexa::scan {

// One point: metres from the sensor, x ahead, y left, z up; the sample's signal byte.
struct CloudPoint {
    float x, y, z;
    std::uint8_t signal;
};

// A binary little-endian PLY (x, y, z float, signal uchar) or binary PCD v0.7 (x, y, z float
// metres, intensity float: the signal) under its temporary name.
class CloudFile {
public:
    enum Format { kPly, kPcd };
    explicit CloudFile(Format format) : format_(format) {}
    static const char *Extension(Format format) { return format == kPly ? ".ply" : ".pcd"; }
    bool open(const std::string &target, std::string &error, bool noReplace = false);
    // The point, built in place in the file's buffer; false once the file failed.
    bool add(const CloudPoint &p) {
        char *at = file_.reserve(kRecordRoom);
        if (at == nullptr) return false;
        PutFloat(at, p.x);
        PutFloat(at + 4, p.y);
        PutFloat(at + 8, p.z);
        char *end = at + 13;
        if (format_ == kPly) {
            at[12] = static_cast<char>(p.signal);
        } else {
            PutFloat(at + 12, static_cast<float>(p.signal));
            end = at + 16;
        }
        if (!file_.endRecord(end)) return false;
        ++points_;
        return true;
    }
    // Writes the point count into the header and puts the file in place, when its data holds
    // exactly the points counted.
    OutputFate commit();
    bool isOpen() const { return file_.isOpen(); }
    const OutputFile &file() const { return file_; }
    std::uint64_t points() const { return points_; }

private:
    static constexpr std::size_t kRecordRoom = 16;
    // f's bits, little-endian.
    static void PutFloat(char *at, float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(bits >> (8 * i));
    }

    Format format_;
    OutputFile file_;
    // Where the header's counts are, each followed by room for the longest count.
    std::vector<long long> countsAt_;
    std::uint64_t points_ = 0;
    long long headerBytes_ = 0;
};

// At most `limit` of the items offered, evenly spread over all of them: when full, every other
// one is dropped and from then on only every second (fourth, ...) one offered is taken.
template <typename T>
class EvenSample {
public:
    explicit EvenSample(std::size_t limit) : limit_(limit < 2 ? 2 : limit) { kept_.reserve(limit_); }
    void offer(const T &item) {
        if (seen_++ % stride_ != 0) return;
        kept_.push_back(item);
        if (kept_.size() < limit_) return;
        std::size_t j = 0;
        for (std::size_t i = 0; i < kept_.size(); i += 2) kept_[j++] = kept_[i];
        kept_.resize(j);
        stride_ *= 2;
    }
    const std::vector<T> &kept() const { return kept_; }
    // The number of items offered.
    std::uint64_t seen() const { return seen_; }
    // One item taken of every stride() offered; it doubles as the kept ones are halved.
    std::uint64_t stride() const { return stride_; }

private:
    std::size_t limit_;
    std::vector<T> kept_;
    std::uint64_t seen_ = 0, stride_ = 1;
};

}  // namespace vexa::scan
