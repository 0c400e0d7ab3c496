/*
 * Collects a running scan into a cloud, a panorama grid and progress figures, and hands them to
 * pages as incremental JSON. One thread feeds it through add, which computes directions unlocked
 * and merges the results under the mutex. Every change raises a version or generation number, and
 * batch compares these with the page's cursor to pick what that page lacks. The state therefore
 * keeps no list of pages. After finish the remaining points go out in full detail, and the summary
 * travels with the last of them.
 */
#include "live_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "../outputs.h"

namespace vexa::scan::live {

namespace {

constexpr double kPi = 3.141592653589793;

// JSON numbers, never dependent on the process locale; doubles in their shortest exact form.
void Put(std::string &s, std::int64_t v) {
    // A 64-bit integer needs at most 20 characters, so to_chars cannot run out of room and its
    // error code is not looked at.
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
void Put(std::string &s, std::uint64_t v) {
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
void Put(std::string &s, double v) {
    // JSON has no notation for NaN or infinity, so these go out as 0.
    if (!std::isfinite(v)) v = 0;
    char buf[32];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
template <typename T>
void Field(std::string &s, const char *name, T v) {
    // The comma is left out right after an opening brace, so s must not be empty. Values must have
    // exactly one of the three Put types: an int32_t or bool would be ambiguous, which is why
    // callers cast them to int64_t.
    if (s.back() != '{') s += ',';
    s += '"';
    s += name;
    s += "\":";
    Put(s, v);
}

void Quote(std::string &s, const std::string &text) {
    s += '"';
    // As plain char, which may be signed, the bytes of UTF-8 text above 0x7F would be negative and
    // fall into the control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    s += '"';
}

// The clamp to a billion keeps the result inside int32_t, whose limit is about 2.1 billion.
std::int32_t Mm(double v) { return static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9))); }

}  // namespace

void LiveState::begin(const char *source, std::uint64_t target, std::int32_t calValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    target_ = target;
    calValue_ = calValue;
    begun_ = true;
    start_ = std::chrono::steady_clock::now();
    ++figuresVersion_;
}

void LiveState::stepBegun(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The trailing " ..." marks a step as open and is what stepEnded looks for. Once kMaxSteps
    // lines are held, further ones are dropped.
    if (steps_.size() < kMaxSteps) steps_.push_back(what + " ...");
    ++figuresVersion_;
}

void LiveState::stepEnded(const std::string &result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns "opening ..." into "opening: done". If the last line carries no open mark, for
    // instance because a note followed the step, the list stays as it is.
    if (!steps_.empty() && steps_.back().size() >= 4 && steps_.back().compare(steps_.back().size() - 4, 4, " ...") == 0)
        steps_.back().replace(steps_.back().size() - 4, 4, ": " + result);
    ++figuresVersion_;
}

void LiveState::note(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (steps_.size() < kMaxSteps) steps_.push_back(text);
    ++figuresVersion_;
}

void LiveState::keep(const Point &p) {
    // The caller holds mutex_. Every stride_-th offered point is taken, and a full cloud is halved
    // while the stride doubles. After points 0 to 59999 at stride 1, the even ones remain; the
    // next index, 60000, is a multiple of 2 as well, so the spacing stays even across the halving.
    if (seen_++ % stride_ != 0) return;
    cloud_.push_back(p);
    if (cloud_.size() >= kCapacity) {
        std::size_t j = 0;
        for (std::size_t i = 0; i < cloud_.size(); i += 2) cloud_[j++] = cloud_[i];
        cloud_.resize(j);
        stride_ *= 2;
        ++generation_;  // every page's cursor into the old cloud is void
    }
}

void LiveState::add(const ProcessedSample *s, std::size_t count, std::uint64_t tallied, std::uint64_t valid,
                    std::uint64_t warnings, std::uint64_t overflows) {
    // The geometry outside the lock: only the merge below holds it.
    addPoints_.clear();
    // Clearing keeps the capacity of the scratch vectors, so chunks of similar size need no new
    // allocation.
    addCells_.clear();
    double temperature = 0;
    bool temperatureKnown = false;
    for (std::size_t i = 0; i < count; ++i) {
        double d[3];
        Direction(s[i].angle1, s[i].angle2, d);
        // The last finite temperature of the chunk wins, taken even from samples that are invalid
        // or have no usable direction.
        if (std::isfinite(s[i].temperature)) temperature = s[i].temperature, temperatureKnown = true;
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) continue;
        double elevation = std::asin(std::clamp(d[2], -1.0, 1.0)), azimuth = std::atan2(d[1], d[0]);
        // Straight ahead, azimuth 0, is column 90 and the horizontal is row 45. Azimuth -pi gives
        // 180 and straight down gives row 90, both one past the end, which the clamps pull back to
        // 179 and 89.
        int col = std::clamp(static_cast<int>((kPi - azimuth) / (2 * kPi) * kPanoColumns), 0, kPanoColumns - 1);
        int row = std::clamp(static_cast<int>((kPi / 2 - elevation) / kPi * kPanoRows), 0, kPanoRows - 1);
        bool ok = !s[i].invalid && std::isfinite(s[i].range) && s[i].range > 0;
        double r = ok ? s[i].range : 0.0;
        // A sample without a return is recorded with range 0: its cell counts as looked at but
        // gains nothing in sum or count.
        addCells_.push_back({row * kPanoColumns + col, r});
        if (ok && std::fabs(elevation) <= kSliceRad) addPoints_.push_back({Mm(r * d[0]), Mm(r * d[1]), Mm(r)});
    }
    auto now = std::chrono::steady_clock::now();

    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    for (const Cell &c : addCells_) {
        // Zero means never sampled. version_ starts at 1 and is raised before use, so a sampled
        // cell cannot hold 0, and a fresh cursor at 0 receives every sampled cell.
        if (panoChanged_[c.cell] == 0) ++panoSeen_;
        panoChanged_[c.cell] = version_;
        if (c.range > 0) panoSum_[c.cell] += c.range, panoCount_[c.cell] += 1;
    }
    for (const Point &p : addPoints_) keep(p);
    // These are running totals from the caller and replace the old ones; adding them would count
    // samples twice.
    samples_ = tallied;
    valid_ = valid;
    warnings_ = warnings;
    overflows_ = overflows;
    if (temperatureKnown) temperature_ = temperature, temperatureKnown_ = true;
    elapsedS_ = std::chrono::duration<double>(now - start_).count();
    ++figuresVersion_;
}

void LiveState::finish(const Final &summary) {
    std::lock_guard<std::mutex> lock(mutex_);
    summary_ = summary;
    samples_ = summary.samples;
    valid_ = summary.valid;
    warnings_ = summary.warnings;
    overflows_ = summary.overflows;
    calValue_ = summary.calValue;
    finished_ = true;
    ++figuresVersion_;
}

bool LiveState::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

std::size_t LiveState::points() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cloud_.size();
}

std::size_t LiveState::panoCells() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return panoSeen_;
}

std::string LiveState::batch(Cursor &c) {
    if (c.final) return {};
    std::vector<Point> points;
    std::vector<std::pair<std::int32_t, std::int32_t>> cells;  // cell, mean range in mm (-1: no return)
    bool reset = false, figures = false, final = false;
    std::size_t total = 0;
    std::string s = "{";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A page that saw another cloud, or that was sent a thinned one and the scan is over,
        // starts again from the first point.
        if (c.generation != generation_ || (finished_ && c.thinned)) {
            // A fresh cursor's generation matches no cloud, so a page's first batch carries the
            // reset flag too.
            reset = true;
            c.generation = generation_;
            c.next = 0;
            // Without this, every call after the scan would jump back to the first point and the
            // final batch would never come.
            c.thinned = false;
        }
        std::size_t fresh = cloud_.size() - c.next;
        if (finished_) {
            // Nothing is added any more: the rest in batches of full detail.
            std::size_t n = std::min(fresh, kBatchPoints);
            points.assign(cloud_.begin() + static_cast<std::ptrdiff_t>(c.next),
                          cloud_.begin() + static_cast<std::ptrdiff_t>(c.next + n));
            c.next += n;
        } else {
            // While scanning: what arrived since the last batch, thinned to the batch size.
            std::size_t step = (fresh + kBatchPoints - 1) / kBatchPoints;
            // The step is rounded up so that the batch limit holds: 20000 new points give step 5
            // and 4000 points, 4001 give step 2 and 2001 points.
            for (std::size_t i = c.next; step > 0 && i < cloud_.size(); i += step) points.push_back(cloud_[i]);
            if (step > 1) c.thinned = true;
            // Skipped points count as passed. The thinned flag is what brings them back once the
            // scan is over.
            c.next = cloud_.size();
        }
        total = cloud_.size();
        for (std::size_t i = 0; i < panoChanged_.size(); ++i) {
            if (panoChanged_[i] <= c.panoVersion) continue;
            std::int32_t mean = panoCount_[i] ? Mm(panoSum_[i] / panoCount_[i]) : -1;
            cells.emplace_back(static_cast<std::int32_t>(i), mean);
        }
        // Taken under the same lock as the cell loop, so a change cannot fall between the two and
        // be missed.
        c.panoVersion = version_;
        figures = c.figuresVersion != figuresVersion_;
        c.figuresVersion = figuresVersion_;
        // The summary waits until the last point is in this batch; an empty cloud meets the
        // condition at once.
        final = finished_ && c.next == cloud_.size();
        if (figures) {
            s += "\"figures\":{\"source\":\"" + source_ + "\"";
            Field(s, "target", target_);
            Field(s, "calValue", static_cast<std::int64_t>(calValue_));
            Field(s, "begun", static_cast<std::int64_t>(begun_));
            Field(s, "samples", samples_);
            Field(s, "valid", valid_);
            Field(s, "warnings", warnings_);
            Field(s, "overflows", overflows_);
            if (temperatureKnown_) Field(s, "temperature", temperature_);
            Field(s, "elapsed", elapsedS_);
            s += ",\"steps\":[";
            for (std::size_t i = 0; i < steps_.size(); ++i) {
                if (i) s += ',';
                Quote(s, steps_[i]);
            }
            s += "]}";
        }
        if (final) {
            // If no figures were written, s is still the lone opening brace and a comma here would
            // break the JSON.
            s += std::string(s.size() > 1 ? "," : "") + "\"summary\":{";
            Field(s, "samples", summary_.samples);
            Field(s, "valid", summary_.valid);
            Field(s, "warnings", summary_.warnings);
            Field(s, "overflows", summary_.overflows);
            Field(s, "min", summary_.minRange);
            Field(s, "mean", summary_.meanRange);
            Field(s, "max", summary_.maxRange);
            Field(s, "sd", summary_.sdRange);
            Field(s, "tmin", summary_.minTemperature);
            Field(s, "tmean", summary_.meanTemperature);
            Field(s, "tmax", summary_.maxTemperature);
            Field(s, "calValue", static_cast<std::int64_t>(summary_.calValue));
            s += ",\"calSource\":\"" + summary_.calSource + "\"";
            Field(s, "elapsed", summary_.elapsedS);
            Field(s, "interrupted", static_cast<std::int64_t>(summary_.interrupted));
            s += '}';
            c.final = true;
        }
    }
    // A reset is sent even without points, because the page has to drop the cloud it holds.
    if (!reset && points.empty() && cells.empty() && !figures && !final) return {};
    Field(s, "reset", static_cast<std::int64_t>(reset));
    Field(s, "total", static_cast<std::uint64_t>(total));
    Field(s, "final", static_cast<std::int64_t>(final));
    s += ",\"points\":[";
    // A flat list with three numbers per point: x, y, range. The panorama list below holds pairs
    // of cell and mean.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) s += ',';
        Put(s, static_cast<std::int64_t>(points[i].x));
        s += ',';
        Put(s, static_cast<std::int64_t>(points[i].y));
        s += ',';
        Put(s, static_cast<std::int64_t>(points[i].range));
    }
    s += "],\"pano\":[";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) s += ',';
        Put(s, static_cast<std::int64_t>(cells[i].first));
        s += ',';
        Put(s, static_cast<std::int64_t>(cells[i].second));
    }
    s += "]}";
    return s;
}

}  // namespace vexa::scan::live
