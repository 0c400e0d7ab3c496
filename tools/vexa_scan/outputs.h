// What vexa-scan writes from the converted samples: the CSV of every sample, the PLY and PCD point
// clouds of the valid ones and the SVG picture (the raw recording has a module of its own, recording.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "geometry.h"
#include "point_cloud.h"
#include "vexa.h"

namespace vexa::scan {

// The CSV's header: the columns with their units.
extern const char kCsvHeader[];

// The most points the picture's view from above keeps, and a continuous scan's PLY and PCD files.
constexpr std::size_t kTopViewPoints = 200000, kContinuousCloudPoints = 1000000;

// Which files a SceneWriter writes under its prefix, and how.
struct SceneFormats {
    bool csv = true, ply = true, pcd = false, svg = true;
    // The sample period: the CSV's time_s of sample i is i periods.
    std::uint32_t periodUs = 0;
    // 0: the PLY and PCD files take every point as it comes. Otherwise they hold an evenly
    // thinned set of at most this many points, kept in memory and written by commit(): a scan
    // that runs until stopped keeps its memory bounded.
    std::size_t pointLimit = 0;
    // The CSV is data written as it goes (a continuous scan's): cut and kept when the disk
    // refuses more, never removed (OutputFile::kStream).
    bool streamCsv = false;
    // No output replaces a file at its name, also one that appears during the run.
    bool noOverwrite = false;
};

// CSV, PLY, PCD and SVG files under one prefix, fed with converted samples as they come. Each is
// written under its temporary name; commit() finishes them (the point counts, the picture) and
// puts them in place, and a writer destroyed before that leaves the targets untouched. The files
// stand alone: one that fails is not written again, the others go on.
class SceneWriter {
public:
    explicit SceneWriter(const SceneFormats &formats) : formats_(formats) {}
    // The targets of a prefix, in the order written.
    static std::vector<std::string> Targets(const std::string &prefix, const SceneFormats &formats);
    bool open(const std::string &prefix, std::string &error);
    // The samples and where they lie (points[i] of samples[i]); false when a file has failed
    // (failure() says which and why).
    bool add(const ProcessedSample *samples, const SamplePoint *points, std::size_t count);
    // Hands a streamed CSV's rows to the operating system; false as add().
    bool flush();
    // The first failure of a file, empty while none failed.
    std::string failure() const;
    // Finishes every file, each on its own, in the order of Targets().
    std::vector<OutputFate> commit();

private:
    struct TopPoint {
        float x, y, z;
    };
    void addPoint(const CloudPoint &p);
    bool putCsv(const ProcessedSample &s, const double *point);
    std::string svg() const;
    void topView(std::string &s) const;
    void panorama(std::string &s) const;

    SceneFormats formats_;
    std::string prefix_;
    OutputFile csvFile_, svgFile_;
    CloudFile ply_{CloudFile::kPly}, pcd_{CloudFile::kPcd};
    EvenSample<CloudPoint> cloud_{1};
    std::uint64_t index_ = 0, vertices_ = 0;
    // The picture: a thinned cloud for the view from above, and a panorama grid of summed
    // ranges, with the cells that saw only samples without a return marked.
    EvenSample<TopPoint> top_{kTopViewPoints};
    PanoramaRanges pano_;
    std::vector<std::uint8_t> panoSeen_ = std::vector<std::uint8_t>(kPanoColumns * kPanoRows, 0);
    // The colour scales' span (colour.h): the farthest return, the lowest and highest point (mm).
    double maxRange_ = 0, lowest_ = 0, highest_ = 0;
    bool anyPoint_ = false;
};

}  // namespace vexa::scan
