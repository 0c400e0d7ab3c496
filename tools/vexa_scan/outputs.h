// What vexa-scan writes from the converted samples: the CSV of every sample, the PLY point cloud
// of the valid ones and the SVG picture (the raw recording has a module of its own, recording.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "vexa.h"

namespace vexa::scan {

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
