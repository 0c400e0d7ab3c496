// What vexa-scan writes: the CSV of every sample, the PLY point cloud of the valid ones, the
// SVG picture, and the raw recording that --replay reads back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "vexa.h"

namespace vexa::scan {

// The settings a raw recording carries, so that a replay converts its samples as the scan did.
struct RawHeader {
    std::int32_t cardModel = 0;
    std::int32_t calValue = 0;
    std::uint32_t periodUs = 0;
    std::int32_t fValue = 0;
    std::int32_t resolutionCode = 0;
    std::uint32_t countsPerRev[2] = {2000, 2000};
    std::uint32_t zeroOffset[2] = {0, 0};
};
constexpr std::size_t kRawHeaderSize = 64;

// Writes a recording under its temporary name; commit() puts it in place.
class RawWriter {
public:
    bool open(const std::string &path, const RawHeader &header, std::string &error);
    bool write(const RawSample *samples, std::size_t count);
    bool commit(std::string &error) { return file_.commit(error); }
    const OutputFile &file() const { return file_; }

private:
    OutputFile file_;
};

class RawReader {
public:
    ~RawReader();
    // False with a message when the file cannot be read or is no raw recording.
    bool open(const std::string &path, RawHeader &header, std::string &error);
    // Up to max records; 0 at the end. A partial record at the end is dropped and its length
    // kept in trailingBytes().
    std::size_t read(RawSample *samples, std::size_t max);
    std::size_t trailingBytes() const { return trailing_; }
    // The whole records the file holds after its header.
    std::uint64_t records() const { return records_; }

private:
    std::FILE *file_ = nullptr;
    std::uint64_t records_ = 0;
    std::size_t trailing_ = 0;
};

// The beam direction of a sample: x ahead, y left, z up.
void Direction(double angle1, double angle2, double out[3]);

// The CSV's header: the columns with their units.
extern const char kCsvHeader[];
// The elevation, in degrees either side of the horizontal, of the samples the top view shows.
constexpr double kTopViewBandDegrees = 10;

// CSV, PLY and SVG files under one prefix, fed with converted samples as they come. Each is
// written under its temporary name; commit() finishes them (the PLY's vertex count, the picture)
// and puts them in place, and a writer destroyed before that leaves the targets untouched.
class SceneWriter {
public:
    SceneWriter(bool csv, bool ply, bool svg) : csv_(csv), ply_(ply), svg_(svg) {}
    // The targets of a prefix, in the order written.
    static std::vector<std::string> Targets(const std::string &prefix, bool csv, bool ply, bool svg);
    bool open(const std::string &prefix, std::string &error);
    bool add(const ProcessedSample *samples, std::size_t count);
    // False with a message; files committed before the failure stay in place.
    bool commit(std::string &error);
    // The files put in place by commit(), and whether each replaced an earlier one.
    std::vector<std::pair<std::string, bool>> written() const { return written_; }

private:
    struct TopPoint {
        float x, y, z;
    };
    void keep(float x, float y, float z);
    bool finishPly();
    std::string svg() const;

    bool csv_, ply_, svg_;
    std::string prefix_;
    OutputFile csvFile_, plyFile_, svgFile_;
    std::vector<std::pair<std::string, bool>> written_;
    long plyCountAt_ = 0;
    std::uint64_t index_ = 0, vertices_ = 0;
    // The picture: a decimated cloud for the view from above, and a panorama grid of summed
    // ranges, with the cells that saw only samples without a return marked.
    std::vector<TopPoint> top_;
    std::uint64_t topSeen_ = 0;
    std::uint32_t topStride_ = 1;
    static constexpr int kPanoColumns = 180, kPanoRows = 90;  // 2 degree cells
    std::vector<double> panoSum_ = std::vector<double>(kPanoColumns * kPanoRows, 0.0);
    std::vector<std::uint32_t> panoCount_ = std::vector<std::uint32_t>(kPanoColumns * kPanoRows, 0);
    std::vector<std::uint8_t> panoSeen_ = std::vector<std::uint8_t>(kPanoColumns * kPanoRows, 0);
    double maxRange_ = 0;
};

}  // namespace vexa::scan
