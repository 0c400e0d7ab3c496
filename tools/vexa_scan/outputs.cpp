#include "outputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vexa::scan {

namespace {

constexpr double kPi = 3.141592653589793;

// Numbers in files never depend on the process locale.
std::string Fix(double v, int precision) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return std::string(buf, r.ptr);
}
char *PutFix(char *at, double v, int precision) {
    return std::to_chars(at, at + 40, v, std::chars_format::fixed, precision).ptr;
}
char *PutInt(char *at, long long v) { return std::to_chars(at, at + 24, v).ptr; }

void Put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void PutFloat(std::uint8_t *p, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Put32(p, bits);
}

// A perceptual ramp from dark blue through green to dark red, t in [0, 1].
std::string Colour(double t) {
    static const double stops[][3] = {{48, 18, 59}, {70, 134, 251}, {26, 228, 182}, {249, 186, 56}, {122, 4, 3}};
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 4.0;
    int i = std::min(static_cast<int>(t), 3);
    double f = t - i;
    char buf[8];
    int rgb[3];
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(std::lround(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f));
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return buf;
}

}  // namespace

void Direction(double angle1, double angle2, double out[3]) {
    double c2 = std::cos(angle2);
    out[0] = c2 * std::cos(angle1);
    out[1] = c2 * std::sin(angle1);
    out[2] = std::sin(angle2);
}

// --- Raw recording ----------------------------------------------------------------------------

RawWriter::~RawWriter() { close(); }

bool RawWriter::open(const std::string &path, const RawHeader &h) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    std::uint8_t b[kRawHeaderSize] = {};
    std::memcpy(b, "VEXARAW1", 8);
    const std::uint32_t fields[] = {static_cast<std::uint32_t>(kRawHeaderSize),
                                    static_cast<std::uint32_t>(h.cardModel),
                                    static_cast<std::uint32_t>(h.calValue),
                                    h.periodUs,
                                    static_cast<std::uint32_t>(h.fValue),
                                    static_cast<std::uint32_t>(h.resolutionCode),
                                    h.countsPerRev[0],
                                    h.countsPerRev[1],
                                    h.zeroOffset[0],
                                    h.zeroOffset[1]};
    for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) Put32(b + 8 + 4 * i, fields[i]);
    return std::fwrite(b, 1, sizeof b, file_) == sizeof b;
}

bool RawWriter::write(const RawSample *samples, std::size_t count) {
    std::uint8_t b[16];
    for (std::size_t i = 0; i < count; ++i) {
        const RawSample &s = samples[i];
        b[0] = s.status;
        b[1] = s.temperatureByte;
        b[2] = s.signal;
        b[3] = s.rowSelector;
        Put32(b + 4, s.encoder1);
        Put32(b + 8, s.encoder2);
        Put32(b + 12, s.timeWord);
        if (std::fwrite(b, 1, 16, file_) != 16) return false;
    }
    return true;
}

bool RawWriter::close() {
    if (file_ == nullptr) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

RawReader::~RawReader() {
    if (file_ != nullptr) std::fclose(file_);
}

bool RawReader::open(const std::string &path, RawHeader &h, std::string &error) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "' for reading";
        return false;
    }
    std::uint8_t b[kRawHeaderSize];
    if (std::fread(b, 1, sizeof b, file_) != sizeof b || std::memcmp(b, "VEXARAW1", 8) != 0 ||
        Get32(b + 8) < kRawHeaderSize) {
        error = "'" + path + "' is no vexa-scan raw recording (no VEXARAW1 header)";
        return false;
    }
    std::uint32_t headerSize = Get32(b + 8);
    h.cardModel = static_cast<std::int32_t>(Get32(b + 12));
    h.calValue = static_cast<std::int32_t>(Get32(b + 16));
    h.periodUs = Get32(b + 20);
    h.fValue = static_cast<std::int32_t>(Get32(b + 24));
    h.resolutionCode = static_cast<std::int32_t>(Get32(b + 28));
    h.countsPerRev[0] = Get32(b + 32);
    h.countsPerRev[1] = Get32(b + 36);
    h.zeroOffset[0] = Get32(b + 40);
    h.zeroOffset[1] = Get32(b + 44);
    // A later layout may carry more header: skip what this one does not know.
    for (std::uint32_t i = kRawHeaderSize; i < headerSize; ++i)
        if (std::fgetc(file_) == EOF) break;
    return true;
}

std::size_t RawReader::read(RawSample *samples, std::size_t max) {
    std::size_t n = 0;
    std::uint8_t b[16];
    while (n < max && std::fread(b, 1, 16, file_) == 16) {
        RawSample &s = samples[n++];
        s.status = b[0];
        s.temperatureByte = b[1];
        s.signal = b[2];
        s.rowSelector = b[3];
        s.encoder1 = Get32(b + 4);
        s.encoder2 = Get32(b + 8);
        s.timeWord = Get32(b + 12);
    }
    return n;
}

// --- CSV, PLY, SVG ----------------------------------------------------------------------------

SceneWriter::~SceneWriter() {
    if (csvFile_ != nullptr) std::fclose(csvFile_);
    if (plyFile_ != nullptr) std::fclose(plyFile_);
}

std::vector<std::string> SceneWriter::files() const {
    std::vector<std::string> f;
    if (csv_) f.push_back(prefix_ + ".csv");
    if (ply_) f.push_back(prefix_ + ".ply");
    if (svg_) f.push_back(prefix_ + ".svg");
    return f;
}

bool SceneWriter::open(const std::string &prefix, std::string &error) {
    prefix_ = prefix;
    if (csv_) {
        csvFile_ = std::fopen((prefix + ".csv").c_str(), "wb");
        if (csvFile_ == nullptr) {
            error = "cannot write '" + prefix + ".csv'";
            return false;
        }
        std::fputs("index,angle1,angle2,range,temperature,signal,row_selector,status,invalid\n", csvFile_);
    }
    if (ply_) {
        plyFile_ = std::fopen((prefix + ".ply").c_str(), "wb");
        if (plyFile_ == nullptr) {
            error = "cannot write '" + prefix + ".ply'";
            return false;
        }
        std::fputs("ply\nformat binary_little_endian 1.0\ncomment vexa-scan: x ahead, y left, z up, in metres\n"
                   "element vertex ",
                   plyFile_);
        plyCountAt_ = std::ftell(plyFile_);
        // Room for the count, which finish() writes over the padding.
        std::fputs("0000000000                    \nproperty float x\nproperty float y\nproperty float z\n"
                   "property uchar signal\nend_header\n",
                   plyFile_);
    }
    return true;
}

void SceneWriter::keep(float x, float y, float z) {
    if (topSeen_++ % topStride_ != 0) return;
    top_.push_back({x, y, z});
    if (top_.size() >= 200000) {
        // Keep every other point and take half as many from now on: memory stays bounded and
        // the picture evenly sampled, however long the scan.
        std::size_t j = 0;
        for (std::size_t i = 0; i < top_.size(); i += 2) top_[j++] = top_[i];
        top_.resize(j);
        topStride_ *= 2;
    }
}

bool SceneWriter::add(const ProcessedSample *samples, std::size_t count) {
    char line[256];
    for (std::size_t i = 0; i < count; ++i) {
        const ProcessedSample &s = samples[i];
        if (csvFile_ != nullptr) {
            char *p = line;
            p = PutInt(p, static_cast<long long>(index_));
            *p++ = ',';
            p = PutFix(p, s.angle1, 6);
            *p++ = ',';
            p = PutFix(p, s.angle2, 6);
            *p++ = ',';
            p = PutFix(p, s.invalid ? 0.0 : s.range, 3);
            *p++ = ',';
            p = PutFix(p, s.temperature, 4);
            *p++ = ',';
            p = PutInt(p, static_cast<long long>(s.signal));
            *p++ = ',';
            p = PutInt(p, static_cast<long long>(s.rowSelector));
            *p++ = ',';
            p = PutInt(p, s.status);
            *p++ = ',';
            p = PutInt(p, s.invalid);
            *p++ = '\n';
            if (std::fwrite(line, 1, static_cast<std::size_t>(p - line), csvFile_) != static_cast<std::size_t>(p - line))
                return false;
        }
        ++index_;
        double d[3];
        Direction(s.angle1, s.angle2, d);
        bool valid = !s.invalid && std::isfinite(s.range) && s.range > 0;
        int cell = -1;
        if (svg_ && std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2])) {
            double elevation = std::asin(std::clamp(d[2], -1.0, 1.0)), azimuth = std::atan2(d[1], d[0]);
            int col = std::clamp(static_cast<int>((kPi - azimuth) / (2 * kPi) * kPanoColumns), 0, kPanoColumns - 1);
            int row = std::clamp(static_cast<int>((kPi / 2 - elevation) / kPi * kPanoRows), 0, kPanoRows - 1);
            cell = row * kPanoColumns + col;
            panoSeen_[cell] = 1;
        }
        if (!valid) continue;
        double r = s.range;
        if (plyFile_ != nullptr) {
            std::uint8_t b[13];
            for (int k = 0; k < 3; ++k) PutFloat(b + 4 * k, static_cast<float>(r * d[k] / 1000.0));
            b[12] = static_cast<std::uint8_t>(std::clamp(s.signal, 0.0, 255.0));
            if (std::fwrite(b, 1, 13, plyFile_) != 13) return false;
            ++vertices_;
        }
        if (cell >= 0) {
            keep(static_cast<float>(r * d[0]), static_cast<float>(r * d[1]), static_cast<float>(r * d[2]));
            panoSum_[cell] += r;
            panoCount_[cell] += 1;
            maxRange_ = std::max(maxRange_, r);
        }
    }
    return true;
}

bool SceneWriter::finish(std::string &error) {
    bool ok = true;
    if (csvFile_ != nullptr) {
        ok = std::fclose(csvFile_) == 0;
        csvFile_ = nullptr;
        if (!ok) error = "cannot finish '" + prefix_ + ".csv'";
    }
    if (plyFile_ != nullptr) {
        std::string count = std::to_string(vertices_);
        bool plyOk = std::fseek(plyFile_, plyCountAt_, SEEK_SET) == 0 &&
                     std::fwrite(count.data(), 1, count.size(), plyFile_) == count.size() &&
                     std::fwrite("          ", 1, 10 - std::min<std::size_t>(count.size(), 10), plyFile_) ==
                         10 - std::min<std::size_t>(count.size(), 10);
        plyOk = std::fclose(plyFile_) == 0 && plyOk;
        plyFile_ = nullptr;
        if (!plyOk && ok) error = "cannot finish '" + prefix_ + ".ply'";
        ok = ok && plyOk;
    }
    if (svg_ && !writeSvg(error)) ok = false;
    return ok;
}

bool SceneWriter::writeSvg(std::string &error) {
    std::string path = prefix_ + ".svg";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write '" + path + "'";
        return false;
    }
    const double W = 1240, H = 640, topSize = 560, topX = 20, topY = 50, panoX = 620, panoY = 50;
    const double panoW = 600, panoH = 300;
    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fix(W, 0) + "\" height=\"" + Fix(H, 0) +
         "\" viewBox=\"0 0 " + Fix(W, 0) + " " + Fix(H, 0) + "\" font-family=\"sans-serif\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"20\" y=\"30\" font-size=\"18\">vexa-scan: " + std::to_string(index_) + " samples, " +
         std::to_string(vertices_ ? vertices_ : topSeen_) + " points</text>\n";

    // Top view: the points between floor and ceiling (the lowest and highest fiftieth of the
    // heights, less 10 cm) seen from above, x ahead pointing up, coloured by height.
    std::vector<float> heights;
    for (const TopPoint &p : top_) heights.push_back(p.z);
    std::sort(heights.begin(), heights.end());
    double zlo = heights.empty() ? 0 : heights[heights.size() / 50];
    double zhi = heights.empty() ? 0 : heights[heights.size() - 1 - heights.size() / 50];
    double extent = 1000;
    for (const TopPoint &p : top_)
        extent = std::max({extent, std::fabs(static_cast<double>(p.x)), std::fabs(static_cast<double>(p.y))});
    extent *= 1.05;
    double scale = topSize / (2 * extent);
    double cx = topX + topSize / 2, cy = topY + topSize / 2;
    s += "<rect x=\"" + Fix(topX, 0) + "\" y=\"" + Fix(topY, 0) + "\" width=\"" + Fix(topSize, 0) + "\" height=\"" +
         Fix(topSize, 0) + "\" fill=\"#10141c\"/>\n";
    s += "<g>\n";
    for (const TopPoint &p : top_) {
        if (p.z <= zlo + 100 || p.z >= zhi - 100) continue;
        double px = cx - p.y * scale, py = cy - p.x * scale;
        s += "<rect x=\"" + Fix(px - 0.7, 1) + "\" y=\"" + Fix(py - 0.7, 1) + "\" width=\"1.4\" height=\"1.4\" fill=\"" +
             Colour((p.z - zlo) / std::max(zhi - zlo, 1.0)) + "\"/>\n";
    }
    s += "</g>\n";
    s += "<circle cx=\"" + Fix(cx, 1) + "\" cy=\"" + Fix(cy, 1) + "\" r=\"4\" fill=\"#ff3030\"/>\n";
    s += "<line x1=\"" + Fix(cx, 1) + "\" y1=\"" + Fix(cy, 1) + "\" x2=\"" + Fix(cx, 1) + "\" y2=\"" + Fix(cy - 30, 1) +
         "\" stroke=\"#ff3030\" stroke-width=\"2\"/>\n";
    double bar = std::pow(10.0, std::floor(std::log10(extent)));  // a round length for the scale bar
    s += "<line x1=\"" + Fix(topX + 10, 1) + "\" y1=\"" + Fix(topY + topSize - 12, 1) + "\" x2=\"" +
         Fix(topX + 10 + bar * scale, 1) + "\" y2=\"" + Fix(topY + topSize - 12, 1) +
         "\" stroke=\"#ffffff\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + Fix(topX + 10, 1) + "\" y=\"" + Fix(topY + topSize - 18, 1) +
         "\" font-size=\"12\" fill=\"#ffffff\">" + Fix(bar / 1000, bar < 1000 ? 1 : 0) + " m</text>\n";
    s += "<text x=\"" + Fix(topX, 0) + "\" y=\"" + Fix(topY + topSize + 22, 0) +
         "\" font-size=\"13\">Seen from above, floor and ceiling left out, coloured by height (blue low, red "
         "high);</text>\n";
    s += "<text x=\"" + Fix(topX, 0) + "\" y=\"" + Fix(topY + topSize + 40, 0) +
         "\" font-size=\"13\">the sensor in red, facing up</text>\n";

    // Panorama: range against azimuth (left to right: left of the sensor to its right) and
    // elevation (top: up).
    s += "<rect x=\"" + Fix(panoX, 0) + "\" y=\"" + Fix(panoY, 0) + "\" width=\"" + Fix(panoW, 0) + "\" height=\"" +
         Fix(panoH, 0) + "\" fill=\"#10141c\"/>\n";
    double cw = panoW / kPanoColumns, ch = panoH / kPanoRows, far = std::max(maxRange_, 1.0);
    for (int row = 0; row < kPanoRows; ++row)
        for (int col = 0; col < kPanoColumns; ++col) {
            // A cell between two scan lines takes the nearest sampled cell of its row, so that
            // only directions that were sampled and gave no return stay dark.
            int from = -1;
            for (int k = 0; k <= 6 && from < 0; ++k) {
                for (int c : {col - k, col + k}) {
                    int wrapped = (c + kPanoColumns) % kPanoColumns;
                    if (panoSeen_[row * kPanoColumns + wrapped]) {
                        from = row * kPanoColumns + wrapped;
                        break;
                    }
                }
            }
            if (from < 0 || panoCount_[from] == 0) continue;
            double mean = panoSum_[from] / panoCount_[from];
            s += "<rect x=\"" + Fix(panoX + col * cw, 2) + "\" y=\"" + Fix(panoY + row * ch, 2) + "\" width=\"" +
                 Fix(cw + 0.05, 2) + "\" height=\"" + Fix(ch + 0.05, 2) + "\" fill=\"" + Colour(mean / far) + "\"/>\n";
        }
    s += "<text x=\"" + Fix(panoX, 0) + "\" y=\"" + Fix(panoY + panoH + 22, 0) +
         "\" font-size=\"13\">Panorama: range by direction (azimuth 180 to -180 degrees, elevation 90 to -90)</text>\n";
    // Colour key of the panorama.
    double keyY = panoY + panoH + 50;
    for (int i = 0; i < 100; ++i)
        s += "<rect x=\"" + Fix(panoX + i * 3.0, 0) + "\" y=\"" + Fix(keyY, 0) + "\" width=\"3.2\" height=\"14\" fill=\"" +
             Colour(i / 99.0) + "\"/>\n";
    s += "<text x=\"" + Fix(panoX, 0) + "\" y=\"" + Fix(keyY + 30, 0) + "\" font-size=\"12\">0 m</text>\n";
    s += "<text x=\"" + Fix(panoX + 270, 0) + "\" y=\"" + Fix(keyY + 30, 0) + "\" font-size=\"12\">" +
         Fix(far / 1000, 1) + " m</text>\n";
    s += "<text x=\"" + Fix(panoX + 320, 0) + "\" y=\"" + Fix(keyY + 12, 0) +
         "\" font-size=\"12\">range; dark: no return (openings, windows)</text>\n";
    s += "</svg>\n";
    bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write '" + path + "'";
    return ok;
}

}  // namespace vexa::scan
