// What vexa-scan writes: the CSV of every sample, the PLY point cloud of the valid ones, the
// SVG picture, and the raw recording that --replay reads back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

class RawWriter {
public:
    ~RawWriter();
    bool open(const std::string &path, const RawHeader &header);
    bool write(const RawSample *samples, std::size_t count);
    bool close();

private:
    std::FILE *file_ = nullptr;
};

class RawReader {
public:
    ~RawReader();
    // False with a message when the file cannot be read or is no raw recording.
    bool open(const std::string &path, RawHeader &header, std::string &error);
    // Up to max records; 0 at the end. A partial record at the end is dropped.
    std::size_t read(RawSample *samples, std::size_t max);

private:
    std::FILE *file_ = nullptr;
};

// The beam direction of a sample: x ahead, y left, z up.
void Direction(double angle1, double angle2, double out[3]);

// CSV, PLY and SVG files under one prefix, fed with converted samples as they come.
class SceneWriter {
public:
    SceneWriter(bool csv, bool ply, bool svg) : csv_(csv), ply_(ply), svg_(svg) {}
    ~SceneWriter();
    bool open(const std::string &prefix, std::string &error);
    bool add(const ProcessedSample *samples, std::size_t count);
    // Finishes the files (the PLY's vertex count, the picture). False with a message.
    bool finish(std::string &error);
    std::vector<std::string> files() const;

private:
    struct TopPoint {
        float x, y, z;
    };
    void keep(float x, float y, float z);
    bool writeSvg(std::string &error);

    bool csv_, ply_, svg_;
    std::string prefix_;
    std::FILE *csvFile_ = nullptr;
    std::FILE *plyFile_ = nullptr;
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
