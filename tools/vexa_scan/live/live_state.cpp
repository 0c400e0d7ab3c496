#include "live_state.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vexa::scan::live {

namespace {

using Json = nlohmann::ordered_json;

// The page draws numbers only: a value that is none (NaN, infinity) is sent as 0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::int32_t Mm(double v) { return static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9))); }

// The summary as the page gets it: the object of --summary-json, one key set for both.
Json PageSummary(const Summary &s) { return SummaryObject(s); }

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
    if (steps_.size() < kMaxSteps) steps_.push_back(what + " ...");
    ++figuresVersion_;
}

void LiveState::stepEnded(const std::string &result) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    double temperature = 0;
    bool temperatureKnown = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(s[i].temperature)) temperature = s[i].temperature, temperatureKnown = true;
        if (at[i].cell < 0) continue;
        addCells_.push_back({at[i].cell, at[i].valid ? s[i].range : 0.0});
        if (at[i].valid && at[i].inTopBand)
            addPoints_.push_back({Mm(at[i].point[0]), Mm(at[i].point[1]), Mm(s[i].range)});
    }
    auto now = std::chrono::steady_clock::now();

    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    for (const Cell &c : addCells_) {
        if (panoChanged_[c.cell] == 0) ++panoSeen_;
        panoChanged_[c.cell] = version_;
        if (c.range > 0) pano_.add(c.cell, c.range);
    }
    for (const Point &p : addPoints_) cloud_.offer(p);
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
    bool reset = false, figures = false, final = false;
    std::size_t total = 0;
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
        if (finished_) {
            // Nothing is added any more: the rest in batches of full detail.
            std::size_t n = std::min(fresh, kBatchPoints);
            points.assign(cloud.begin() + static_cast<std::ptrdiff_t>(c.next),
                          cloud.begin() + static_cast<std::ptrdiff_t>(c.next + n));
            c.next += n;
        } else {
            // While scanning: what arrived since the last batch, thinned to the batch size.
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
        figures = c.figuresVersion != figuresVersion_;
        c.figuresVersion = figuresVersion_;
        final = finished_ && c.next == cloud.size();
        if (figures) message["figures"] = figuresJson();
        if (final) {
            message["summary"] = PageSummary(summary_);
            c.final = true;
        }
    }
    if (!reset && points.empty() && cells.empty() && !figures && !final) return {};
    message["reset"] = reset ? 1 : 0;
    message["total"] = total;
    message["final"] = final ? 1 : 0;
    Json &flat = message["points"] = Json::array();
    for (const Point &p : points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
        flat.push_back(p.range);
    }
    message["pano"] = cells;
    return message.dump();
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
