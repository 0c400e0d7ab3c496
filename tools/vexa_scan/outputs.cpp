#include "outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "colour.h"
#include "digits.h"
#include "numbers.h"

namespace vexa::scan {

namespace {

// A CSV row's most characters: seven fixed-point fields, the integers and the time, the separators.
constexpr std::size_t kCsvRowRoom = 7 * kFixedRoom + 8 * kIntegerRoom + 32;

// The picture's layout, in its pixels: the whole, the view from above (a square) and the
// panorama, whose cells are whole pixels (kPanoCell a side) so that neighbours meet exactly,
// with no seam of anti-aliased edges between them.
constexpr double kPictureW = 1240, kPictureH = 680, kTopSize = 540, kTopX = 60, kTopY = 50, kPanoX = 640, kPanoY = 50;
constexpr int kPanoCell = 3;
constexpr double kPanoW = kPanoColumns * kPanoCell, kPanoH = kPanoRows * kPanoCell;

// The view from above's grid lines and ticks: a round step in metres that gives four to ten
// lines a side.
void TopGrid(std::string &s, double extent, double scale, double cx, double cy) {
    double step = 500;
    for (double candidate : {500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0, 100000.0}) {
        step = candidate;
        if (2 * extent / candidate <= 10) break;
    }
    s += "<g stroke=\"#3a4250\" stroke-width=\"1\" font-size=\"11\">\n";
    int lines = static_cast<int>(std::floor(extent / step));
    for (int k = -lines; k <= lines; ++k) {
        double v = k * step, at = v * scale;
        std::string label = Fixed(v / 1000, step < 1000 ? 1 : 0);
        // A vertical line at y = v (left positive), a horizontal one at x = v (ahead up).
        s += "<line x1=\"" + Fixed(cx - at, 1) + "\" y1=\"" + Fixed(kTopY, 0) + "\" x2=\"" + Fixed(cx - at, 1) +
             "\" y2=\"" + Fixed(kTopY + kTopSize, 0) + "\"/>\n";
        s += "<line x1=\"" + Fixed(kTopX, 0) + "\" y1=\"" + Fixed(cy - at, 1) + "\" x2=\"" +
             Fixed(kTopX + kTopSize, 0) + "\" y2=\"" + Fixed(cy - at, 1) + "\"/>\n";
        s += "<text x=\"" + Fixed(cx - at, 1) + "\" y=\"" + Fixed(kTopY + kTopSize + 14, 0) +
             "\" text-anchor=\"middle\" stroke=\"none\">" + label + "</text>\n";
        s += "<text x=\"" + Fixed(kTopX - 6, 0) + "\" y=\"" + Fixed(cy - at + 4, 1) +
             "\" text-anchor=\"end\" stroke=\"none\">" + label + "</text>\n";
    }
}

}  // namespace

// --- CSV, PLY, SVG ----------------------------------------------------------------------------

const char kCsvHeader[] =
    "index,angle1_rad,angle2_rad,range_mm,temperature_c,signal,row_selector,status,invalid,time_s,x_mm,y_mm,z_mm\n";

std::vector<std::string> SceneWriter::Targets(const std::string &prefix, const SceneFormats &formats) {
    std::vector<std::string> f;
    if (formats.csv) f.push_back(prefix + ".csv");
    if (formats.ply) f.push_back(prefix + CloudFile::Extension(CloudFile::kPly));
    if (formats.pcd) f.push_back(prefix + CloudFile::Extension(CloudFile::kPcd));
    if (formats.svg) f.push_back(prefix + ".svg");
    return f;
}

bool SceneWriter::open(const std::string &prefix, std::string &error) {
    prefix_ = prefix;
    const bool keep = formats_.noOverwrite;
    if (formats_.csv) {
        if (!csvFile_.open(prefix + ".csv", error, formats_.streamCsv ? OutputFile::kStream : OutputFile::kWhole, keep))
            return false;
        if (!csvFile_.write(kCsvHeader, sizeof kCsvHeader - 1)) {
            error = csvFile_.failure();
            return false;
        }
    }
    if (formats_.ply && !ply_.open(prefix + CloudFile::Extension(CloudFile::kPly), error, keep)) return false;
    if (formats_.pcd && !pcd_.open(prefix + CloudFile::Extension(CloudFile::kPcd), error, keep)) return false;
    if (formats_.pointLimit != 0) cloud_ = EvenSample<CloudPoint>(formats_.pointLimit);
    // The picture is written whole at the end; its temporary file is opened now so that a
    // folder that cannot take it shows before anything is acquired.
    if (formats_.svg && !svgFile_.open(prefix + ".svg", error, OutputFile::kWhole, keep)) return false;
    return true;
}

// A row: the sample's fields, its time, and its point in mm (empty for a sample that is no
// point), built in place in the CSV's buffer.
bool SceneWriter::putCsv(const ProcessedSample &s, const double *point) {
    char *const line = csvFile_.reserve(kCsvRowRoom);
    if (line == nullptr) return false;
    char *p = PutUnsigned(line, index_);
    *p++ = ',';
    p = PutFixed<6>(p, s.angle1);
    *p++ = ',';
    p = PutFixed<6>(p, s.angle2);
    *p++ = ',';
    p = PutFixed<3>(p, s.invalid ? 0.0 : s.range);
    *p++ = ',';
    p = PutFixed<4>(p, s.temperature);
    *p++ = ',';
    p = PutSigned(p, static_cast<std::int64_t>(s.signal));
    *p++ = ',';
    p = PutSigned(p, static_cast<std::int64_t>(s.rowSelector));
    *p++ = ',';
    p = PutUnsigned(p, s.status);
    *p++ = ',';
    p = PutSigned(p, s.invalid);
    // The time in whole microseconds, printed exactly.
    std::uint64_t us = index_ * formats_.periodUs;
    *p++ = ',';
    p = PutUnsigned(p, us / 1000000);
    *p++ = '.';
    p = PutPadded<6>(p, static_cast<std::uint32_t>(us % 1000000));
    for (int k = 0; k < 3; ++k) {
        *p++ = ',';
        if (point != nullptr) p = PutFixed<3>(p, point[k]);
    }
    *p++ = '\n';
    return csvFile_.endRecord(p);
}

void SceneWriter::addPoint(const CloudPoint &p) {
    ++vertices_;
    if (formats_.pointLimit != 0) {
        if (ply_.isOpen() || pcd_.isOpen()) cloud_.offer(p);
        return;
    }
    if (ply_.isOpen()) ply_.add(p);
    if (pcd_.isOpen()) pcd_.add(p);
}

bool SceneWriter::add(const ProcessedSample *samples, const SamplePoint *points, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const ProcessedSample &s = samples[i];
        const SamplePoint &at = points[i];
        const double *point = at.point;
        if (csvFile_.isOpen() && !csvFile_.failed()) putCsv(s, at.valid ? point : nullptr);
        ++index_;
        if (formats_.svg && at.cell >= 0) panoSeen_[at.cell] = 1;
        if (!at.valid) continue;
        addPoint({static_cast<float>(point[0] / 1000.0), static_cast<float>(point[1] / 1000.0),
                  static_cast<float>(point[2] / 1000.0), static_cast<std::uint8_t>(std::clamp(s.signal, 0.0, 255.0))});
        if (formats_.svg && at.cell >= 0) {
            if (at.inTopBand)
                top_.offer({static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2])});
            pano_.add(at.cell, s.range);
            maxRange_ = std::max(maxRange_, s.range);
            if (!anyPoint_) lowest_ = highest_ = point[2], anyPoint_ = true;
            lowest_ = std::min(lowest_, point[2]);
            highest_ = std::max(highest_, point[2]);
        }
    }
    return failure().empty();
}

bool SceneWriter::flush() { return (!csvFile_.isOpen() || csvFile_.flush()) && failure().empty(); }

std::string SceneWriter::failure() const {
    for (const OutputFile *f : {&csvFile_, &ply_.file(), &pcd_.file(), &svgFile_})
        if (f->failed()) return f->failure();
    return {};
}

std::vector<OutputFate> SceneWriter::commit() {
    for (const CloudPoint &p : cloud_.kept()) {
        if (ply_.isOpen()) ply_.add(p);
        if (pcd_.isOpen()) pcd_.add(p);
    }
    if (svgFile_.isOpen()) svgFile_.write(svg());
    std::vector<OutputFate> fates;
    if (csvFile_.isOpen()) {
        fates.push_back(csvFile_.commit());
        fates.back().unit = "rows";
    }
    for (CloudFile *f : {&ply_, &pcd_})
        if (f->isOpen()) fates.push_back(f->commit());
    if (svgFile_.isOpen()) fates.push_back(svgFile_.commit());
    return fates;
}

std::string SceneWriter::svg() const {
    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(kPictureW, 0) + "\" height=\"" +
         Fixed(kPictureH, 0) + "\" viewBox=\"0 0 " + Fixed(kPictureW, 0) + " " + Fixed(kPictureH, 0) +
         "\" font-family=\"sans-serif\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"20\" y=\"30\" font-size=\"18\">vexa-scan: " + std::to_string(index_) + " samples, " +
         std::to_string(formats_.ply && vertices_ ? vertices_ : top_.seen()) + " points</text>\n";
    topView(s);
    panorama(s);
    s += "</svg>\n";
    return s;
}

// The view from above: the points within the band about the horizontal seen from above, x ahead
// pointing up, y left pointing left, coloured by height on the scale of every point (as the live
// page colours them), on a grid in metres.
void SceneWriter::topView(std::string &s) const {
    double extent = 1000;
    for (const TopPoint &p : top_.kept())
        extent = std::max({extent, std::fabs(static_cast<double>(p.x)), std::fabs(static_cast<double>(p.y))});
    extent *= 1.05;
    double scale = kTopSize / (2 * extent);
    ScaleEnds height = HeightEnds(lowest_, highest_);
    double cx = kTopX + kTopSize / 2, cy = kTopY + kTopSize / 2;
    s += "<rect x=\"" + Fixed(kTopX, 0) + "\" y=\"" + Fixed(kTopY, 0) + "\" width=\"" + Fixed(kTopSize, 0) +
         "\" height=\"" + Fixed(kTopSize, 0) + "\" fill=\"#10141c\"/>\n";
    TopGrid(s, extent, scale, cx, cy);
    s += "</g>\n<g>\n";
    for (const TopPoint &p : top_.kept()) {
        double px = cx - p.y * scale, py = cy - p.x * scale;
        s += "<rect x=\"" + Fixed(px - 0.7, 1) + "\" y=\"" + Fixed(py - 0.7, 1) +
             "\" width=\"1.4\" height=\"1.4\" fill=\"" + RampColour(height.place(p.z)) + "\"/>\n";
    }
    s += "</g>\n";
    s += "<circle cx=\"" + Fixed(cx, 1) + "\" cy=\"" + Fixed(cy, 1) + "\" r=\"4\" fill=\"#ff3030\"/>\n";
    s += "<line x1=\"" + Fixed(cx, 1) + "\" y1=\"" + Fixed(cy, 1) + "\" x2=\"" + Fixed(cx, 1) + "\" y2=\"" +
         Fixed(cy - 30, 1) + "\" stroke=\"#ff3030\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + Fixed(kTopX, 0) + "\" y=\"" + Fixed(kTopY + kTopSize + 36, 0) +
         "\" font-size=\"13\">Seen from above: the samples within " + Fixed(kTopViewBandDegrees, 0) +
         " degrees of the horizontal, coloured by height from " + Fixed(height.low / 1000, 1) + " m (blue) to " +
         Fixed(height.high / 1000, 1) + " m (red);</text>\n";
    s += "<text x=\"" + Fixed(kTopX, 0) + "\" y=\"" + Fixed(kTopY + kTopSize + 54, 0) +
         "\" font-size=\"13\">the sensor in red, facing up (x ahead); the grid in metres, y to the left.</text>\n";
}

// The panorama: range against azimuth (left to right: left of the sensor to its right) and
// elevation (top: up), with its colour key.
void SceneWriter::panorama(std::string &s) const {
    s += "<rect x=\"" + Fixed(kPanoX, 0) + "\" y=\"" + Fixed(kPanoY, 0) + "\" width=\"" + Fixed(kPanoW, 0) +
         "\" height=\"" + Fixed(kPanoH, 0) + "\" fill=\"#10141c\"/>\n";
    ScaleEnds range = RangeEnds(maxRange_);
    for (int row = 0; row < kPanoRows; ++row)
        for (int col = 0; col < kPanoColumns; ++col) {
            // A cell between two scan lines takes the nearest sampled cell of its row.
            int from = -1;
            for (int k = 0; k <= kPanoFillCells && from < 0; ++k) {
                for (int c : {col - k, col + k}) {
                    int wrapped = (c + kPanoColumns) % kPanoColumns;
                    if (panoSeen_[row * kPanoColumns + wrapped]) {
                        from = row * kPanoColumns + wrapped;
                        break;
                    }
                }
            }
            if (from < 0 || pano_.count[from] == 0) continue;
            double mean = pano_.sum[from] / pano_.count[from];
            s += "<rect x=\"" + std::to_string(static_cast<int>(kPanoX) + col * kPanoCell) + "\" y=\"" +
                 std::to_string(static_cast<int>(kPanoY) + row * kPanoCell) + "\" width=\"" +
                 std::to_string(kPanoCell) + "\" height=\"" + std::to_string(kPanoCell) + "\" fill=\"" +
                 RampColour(range.place(mean)) + "\"/>\n";
        }
    s += "<text x=\"" + Fixed(kPanoX, 0) + "\" y=\"" + Fixed(kPanoY + kPanoH + 22, 0) +
         "\" font-size=\"13\">Range by direction: azimuth 180 to -180 degrees, elevation 90 to -90</text>\n";
    // Colour key of the panorama.
    double keyY = kPanoY + kPanoH + 50;
    for (int i = 0; i < 100; ++i)
        s += "<rect x=\"" + Fixed(kPanoX + i * 3.0, 0) + "\" y=\"" + Fixed(keyY, 0) +
             "\" width=\"3\" height=\"14\" fill=\"" + RampColour(i / 99.0) + "\"/>\n";
    s += "<text x=\"" + Fixed(kPanoX, 0) + "\" y=\"" + Fixed(keyY + 30, 0) + "\" font-size=\"12\">" +
         Fixed(range.low / 1000, 1) + " m</text>\n";
    s += "<text x=\"" + Fixed(kPanoX + 270, 0) + "\" y=\"" + Fixed(keyY + 30, 0) + "\" font-size=\"12\">" +
         Fixed(range.high / 1000, 1) + " m</text>\n";
    s += "<text x=\"" + Fixed(kPanoX + 310, 0) + "\" y=\"" + Fixed(keyY + 12, 0) +
         "\" font-size=\"12\">range key; dark: no return (openings)</text>\n";
}

}  // namespace vexa::scan
