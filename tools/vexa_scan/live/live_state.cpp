#include "live_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "../colour.h"

namespace vexa::scan::live {

namespace {

using Json = nlohmann::ordered_json;

// The page draws numbers only: a value that is none (NaN, infinity) is sent as 0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// The clamp to a billion keeps the result inside int32_t, whose limit is about 2.1 billion.
std::int32_t Mm(double v) { return static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9))); }

// The summary as the page gets it: the object of --summary-json, one key set for both.
Json PageSummary(const Summary &s) { return SummaryObject(s); }

Json Ends(const ScaleEnds &e) { return Json::array({e.low, e.high}); }

// The colour scales of points that reach this far, this low and this high (mm).
Json Scales(double farthest, double lowest, double highest) {
    return Json{{"range", Ends(RangeEnds(farthest))},
                {"height", Ends(HeightEnds(lowest, highest))},
                {"signal", Ends(kSignalEnds)}};
}

// Appends "a,b,c,..." of the points' x, y, z, signal (+256 in the top view's band): written
// straight, for a batch of many thousand points.
void PutPoints(std::string &to, const std::vector<LiveState::Point> &points) {
    char number[16];
    bool first = true;
    for (const LiveState::Point &p : points) {
        for (std::int32_t v : {p.x, p.y, p.z, static_cast<std::int32_t>(p.signal + (p.top ? 256 : 0))}) {
            if (!first) to += ',';
            first = false;
            to.append(number, std::to_chars(number, number + sizeof number, v).ptr);
        }
    }
}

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

void LiveState::add(const ProcessedSample *s, const SamplePoint *at, std::size_t count, std::uint64_t tallied,
                    std::uint64_t valid, std::uint64_t warnings, std::uint64_t overflows) {
    // What the page needs of each sample, outside the lock: only the merge below holds it.
    addPoints_.clear();
    addCells_.clear();
    addExtents_.clear();
    double temperature = 0;
    bool temperatureKnown = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(s[i].temperature)) temperature = s[i].temperature, temperatureKnown = true;
        if (at[i].cell < 0) continue;
        addCells_.push_back({at[i].cell, at[i].valid ? s[i].range : 0.0});
        if (!at[i].valid) continue;
        addPoints_.push_back({Mm(at[i].point[0]), Mm(at[i].point[1]), Mm(at[i].point[2]),
                              static_cast<std::uint8_t>(std::clamp(Finite(s[i].signal), 0.0, 255.0)),
                              at[i].inTopBand});
        addExtents_.push_back({s[i].range, at[i].point[2]});
    }
    auto now = std::chrono::steady_clock::now();

    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    for (const Cell &c : addCells_) {
        if (panoChanged_[c.cell] == 0) ++panoSeen_;
        panoChanged_[c.cell] = version_;
        if (c.range > 0) pano_.add(c.cell, c.range);
    }
    for (std::size_t i = 0; i < addPoints_.size(); ++i) {
        cloud_.offer(addPoints_[i]);
        const Extent &e = addExtents_[i];
        if (!anyPoint_) lowest_ = highest_ = e.z, anyPoint_ = true;
        lowest_ = std::min(lowest_, e.z);
        highest_ = std::max(highest_, e.z);
        farthest_ = std::max(farthest_, e.range);
    }
    samples_ = tallied;
    valid_ = valid;
    warnings_ = warnings;
    overflows_ = overflows;
    if (temperatureKnown) temperature_ = temperature, temperatureKnown_ = true;
    elapsedS_ = std::chrono::duration<double>(now - start_).count();
    ++figuresVersion_;
}

void LiveState::finish(const Summary &summary) {
    std::lock_guard<std::mutex> lock(mutex_);
    summary_ = summary;
    samples_ = summary.tally.samples;
    valid_ = summary.tally.valid;
    warnings_ = summary.tally.warnings;
    overflows_ = summary.tally.overflows;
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
    return cloud_.kept().size();
}

std::size_t LiveState::panoCells() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return panoSeen_;
}

std::string LiveState::batch(Cursor &c) {
    if (c.final) return {};
    std::vector<Point> points;
    std::vector<std::int32_t> cells;  // cell, mean range in mm (-1: no return)
    Json message = Json::object();
    bool reset = false, figures = false, final = false, summary = false;
    std::size_t total = 0;
    Json scale;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<Point> &cloud = cloud_.kept();
        // A page that saw another cloud, or that was sent a thinned one and the scan is over,
        // starts again from the first point.
        if (c.generation != cloud_.stride() || (finished_ && c.thinned)) {
            reset = true;
            c.generation = cloud_.stride();
            c.next = 0;
            c.thinned = false;
        }
        std::size_t fresh = cloud.size() - c.next;
        if (finished_ || fresh <= kBatchPoints * kCatchUpBatches) {
            // Once nothing is added any more, the rest; while scanning, a page behind by no more
            // than it takes in a few seconds (one that came late, or whose cloud was halved):
            // the points in order, in batches of full detail.
            std::size_t n = std::min(fresh, kBatchPoints);
            points.assign(cloud.begin() + static_cast<std::ptrdiff_t>(c.next),
                          cloud.begin() + static_cast<std::ptrdiff_t>(c.next + n));
            c.next += n;
        } else {
            // A page further behind (the points come faster than it takes them): what arrived
            // since its last batch, thinned to the batch size.
            std::size_t step = (fresh + kBatchPoints - 1) / kBatchPoints;
            for (std::size_t i = c.next; step > 0 && i < cloud.size(); i += step) points.push_back(cloud[i]);
            if (step > 1) c.thinned = true;
            c.next = cloud.size();
        }
        total = cloud.size();
        for (std::size_t i = 0; i < panoChanged_.size(); ++i) {
            if (panoChanged_[i] <= c.panoVersion) continue;
            cells.push_back(static_cast<std::int32_t>(i));
            cells.push_back(pano_.count[i] ? Mm(pano_.sum[i] / pano_.count[i]) : -1);
        }
        c.panoVersion = version_;
        scale = Scales(farthest_, lowest_, highest_);
        figures = c.figuresVersion != figuresVersion_;
        c.figuresVersion = figuresVersion_;
        final = finished_ && c.next == cloud.size();
        if (figures) message["figures"] = figuresJson();
        // The summary with the first batch after the end, so that a page that still has many
        // points to read has it at once (a signal may end the program before the last points).
        summary = finished_ && !c.summarySent;
        if (summary) {
            message["summary"] = PageSummary(summary_);
            message["summaryText"] = SummaryText(summary_);
        }
        c.summarySent = c.summarySent || summary;
        c.final = final;
    }
    if (!reset && points.empty() && cells.empty() && !figures && !final && !summary) return {};
    message["reset"] = reset ? 1 : 0;
    message["total"] = total;
    message["final"] = final ? 1 : 0;
    message["scale"] = scale;
    message["pano"] = cells;
    message["points"] = Json::array();
    // The points' numbers go into the empty array that closes the message.
    std::string text = message.dump();
    text.pop_back();
    text.pop_back();
    text.reserve(text.size() + points.size() * 24 + 2);
    PutPoints(text, points);
    return text + "]}";
}

std::string ServedPage(std::string_view page) {
    Json ramp = Json::array();
    for (const Rgb &c : Ramp()) ramp.push_back({c.r, c.g, c.b});
    Json rules{{"ramp", ramp},
               {"panorama", {{"columns", kPanoColumns}, {"rows", kPanoRows}, {"fill", kPanoFillCells}}},
               {"topBandDegrees", kTopViewBandDegrees},
               {"scale", Scales(0, 0, 0)},  // before the first point
               {"capacity", LiveState::kCapacity}};
    std::string served(page);
    std::size_t at = served.find(kPageRulesPlaceholder);
    if (at != std::string::npos) served.replace(at, kPageRulesPlaceholder.size(), rules.dump());
    return served;
}

nlohmann::ordered_json LiveState::figuresJson() const {
    Json f{{"source", source_},      {"target", target_},     {"calValue", calValue_},
           {"begun", begun_ ? 1 : 0}, {"samples", samples_},   {"valid", valid_},
           {"warnings", warnings_},  {"overflows", overflows_}};
    if (temperatureKnown_) f["temperature"] = Finite(temperature_);
    f["elapsed"] = Finite(elapsedS_);
    f["steps"] = steps_;
    return f;
}

}  // namespace vexa::scan::live
