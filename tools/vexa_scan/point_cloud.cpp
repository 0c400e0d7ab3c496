/*
 * Writes the start and the finish of a point-cloud file. open() puts down a header with
 * placeholder counts and notes where they stand; commit() goes back to those places once the
 * number of points is final. The records go in between, appended by add() after the header.
 */
#include "point_cloud.h"

#include <algorithm>
#include <cstdio>

namespace vexa::scan {

namespace {

// Room for a count in a header, which commit() writes over the zeros; the spaces after it stay.
constexpr char kCountRoom[] = "0000000000                    ";
constexpr std::size_t kCountDigits = 10;

}  // namespace

bool CloudFile::open(const std::string &target, std::string &error, bool noReplace) {
    if (!file_.open(target, error, OutputFile::kWhole, noReplace)) return false;
    points_ = 0;
    countsAt_.clear();
    // The header, with room for each count where it stands.
    std::string header;
    auto count = [&] {
        // The header starts at byte 0, so its length so far is the count's offset in the file. PLY
        // notes one place, PCD two (WIDTH and POINTS).
        countsAt_.push_back(static_cast<long long>(header.size()));
        header += kCountRoom;
    };
    if (format_ == kPly) {
        header +=
            "ply\nformat binary_little_endian 1.0\n"
            "comment vexa-scan: the valid samples; x ahead, y left, z up, in metres from the sensor\n"
            "comment signal: the sample's signal byte, 0 to 255\n"
            "element vertex ";
        count();
        header += "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar signal\nend_header\n";
    } else {
        header +=
            "# .PCD v0.7 - Point Cloud Data file format\n"
            "# vexa-scan: the valid samples; x ahead, y left, z up, in metres from the sensor;\n"
            "# intensity: the sample's signal byte, 0 to 255\n"
            "VERSION 0.7\nFIELDS x y z intensity\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 1\nWIDTH ";
        count();
        header += "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ";
        count();
        header += "\nDATA binary\n";
    }
    headerBytes_ = static_cast<long long>(header.size());
    if (file_.write(header)) return true;
    error = file_.failure();
    return false;
}

OutputFate CloudFile::commit() {
    std::string count = std::to_string(points_);
    // Padding to ten characters overwrites the placeholder's zeros: 1234 alone would leave
    // "1234000000" in the header.
    count.resize(std::max(count.size(), kCountDigits), ' ');
    for (long long at : countsAt_)
        if (!file_.writeAt(at, count.data(), count.size())) break;
    // As add() lays them out: three floats and a byte, or four floats. 1000 PLY points make
    // headerBytes_ + 13000 bytes.
    const long long recordBytes = format_ == kPly ? 13 : 16;
    return file_.commit(headerBytes_ + recordBytes * static_cast<long long>(points_));
}

}  // namespace vexa::scan
