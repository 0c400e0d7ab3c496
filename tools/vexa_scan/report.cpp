/*
 * Accumulates sample statistics in a Tally, passes the events of a run on to a list of observers,
 * and prints them as console text or a JSON object. Tally::add takes converted samples block by
 * block and keeps running figures only, so no sample has to be stored. The console holds one piece
 * of state across its calls: whether a step's line still waits for its result, which whatever
 * prints next to that stream must close first. Progress is throttled by time or by sample count,
 * with acquisitionEnded drawing the last state. The text and JSON summaries read the same Tally
 * and leave out range or temperature figures that no sample backs.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <io.h>
#define VEXA_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define VEXA_ISATTY(f) isatty(fileno(f))
#endif

namespace vexa::scan {

// Updates the figures in one pass, so blocks of any size give the same result as one long block.
// An invalid sample still counts in samples, temperature and warnings, but not in the range
// figures.
void Tally::add(const ProcessedSample *s, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ++samples;
        double t = s[i].temperature;
        // The extremes start at 0, so the first sample must seed them; otherwise a run at 20 to 30
        // C would report a minimum of 0.
        if (samples == 1) minTemperature = maxTemperature = t;
        minTemperature = std::min(minTemperature, t);
        maxTemperature = std::max(maxTemperature, t);
        // Running mean: samples was already incremented, so the divisor is at least 1.
        meanTemperature += (t - meanTemperature) / static_cast<double>(samples);
        if (s[i].status & 1) ++warnings;
        if (s[i].invalid) continue;
        double r = s[i].range;
        if (r == 0) ++zeroRanges;
        // Tested before valid is incremented, and on valid rather than samples, because the first
        // valid sample may come after invalid ones.
        if (valid == 0) minRange = maxRange = r;
        minRange = std::min(minRange, r);
        maxRange = std::max(maxRange, r);
        ++valid;
        double delta = r - mean;
        mean += delta / static_cast<double>(valid);
        // Welford's method: delta uses the mean before this sample, the second factor the mean
        // after it, so the order of these lines matters. Ranges 10 and 20 give mean 10, m2 0, then
        // delta 10, mean 15, m2 10 * 5 = 50, and a standard deviation of sqrt(50 / 1) = 7.07.
        m2 += delta * (r - mean);
    }
}

// The sample deviation, divided by valid - 1; with fewer than two valid samples it is 0 rather
// than a division by zero.
double Tally::stdDev() const { return valid > 1 ? std::sqrt(m2 / static_cast<double>(valid - 1)) : 0.0; }

// --- Observers ----------------------------------------------------------------------------------

void Observers::stepBegun(const std::string &what) {
    // The list holds plain pointers and deletes none of them, so an observer must outlive the
    // calls made here.
    for (Observer *o : list_) o->stepBegun(what);
}
void Observers::stepEnded(const std::string &result) {
    for (Observer *o : list_) o->stepEnded(result);
}
void Observers::note(const std::string &text) {
    for (Observer *o : list_) o->note(text);
}
void Observers::warning(const std::string &text) {
    for (Observer *o : list_) o->warning(text);
}
void Observers::failed(const std::string &step, const std::string &check) {
    for (Observer *o : list_) o->failed(step, check);
}
void Observers::wrote(const std::string &path, bool replaced) {
    for (Observer *o : list_) o->wrote(path, replaced);
}
void Observers::calValue(std::int32_t value) {
    for (Observer *o : list_) o->calValue(value);
}
void Observers::acquisitionBegun(std::uint64_t target) {
    for (Observer *o : list_) o->acquisitionBegun(target);
}
void Observers::samples(const ProcessedSample *s, const SamplePoint *points, std::size_t count, const Tally &t,
                        bool overflow) {
    for (Observer *o : list_) o->samples(s, points, count, t, overflow);
}
void Observers::acquisitionEnded(const Tally &t, bool overflow) {
    for (Observer *o : list_) o->acquisitionEnded(t, overflow);
}
void Observers::summary(const Summary &s) {
    for (Observer *o : list_) o->summary(s);
}
void Observers::afterword(const std::string &text) {
    for (Observer *o : list_) o->afterword(text);
}

// --- Console ------------------------------------------------------------------------------------

Console::Console(std::FILE *progressTo, std::FILE *summaryTo)
    : to_(progressTo), summaryTo_(summaryTo), terminal_(VEXA_ISATTY(progressTo) != 0) {}

void Console::stepBegun(const std::string &what) {
    if (stepOpen_) std::fputc('\n', to_);
    std::fprintf(to_, "vexa-scan: %s ...", what.c_str());
    // The line has no newline yet, so it is flushed to be seen while the step is still running.
    std::fflush(to_);
    stepOpen_ = true;
}

void Console::stepEnded(const std::string &result) {
    // A note or failure in between has already closed the line, and the result is then dropped.
    // This lets a caller report a failure first and end the step afterwards without a stray
    // "failed".
    if (!stepOpen_) return;
    std::fprintf(to_, " %s\n", result.c_str());
    stepOpen_ = false;
}

void Console::note(const std::string &text) {
    if (stepOpen_) std::fputc('\n', to_);
    stepOpen_ = false;
    std::fprintf(to_, "vexa-scan: %s\n", text.c_str());
}

void Console::warning(const std::string &text) { note("warning: " + text); }

// Goes through note(), so a failure in the middle of a step starts on its own line.
void Console::failed(const std::string &step, const std::string &check) { note(step + " failed: " + check); }

void Console::wrote(const std::string &path, bool replaced) {
    std::fprintf(summaryTo_, "wrote %s%s\n", path.c_str(), replaced ? " (replaced the earlier file)" : "");
    std::fflush(summaryTo_);
}

void Console::afterword(const std::string &text) {
    std::fprintf(summaryTo_, "%s\n", text.c_str());
    std::fflush(summaryTo_);
}

void Console::acquisitionBegun(std::uint64_t target) {
    if (stepOpen_) std::fputc('\n', to_);
    stepOpen_ = false;
    total_ = target;
    start_ = std::chrono::steady_clock::now();
    // Set back one second so that the first block passes the 100 ms test on a terminal and is
    // drawn at once.
    last_ = start_ - std::chrono::seconds(1);
}

void Console::samples(const ProcessedSample *, const SamplePoint *, std::size_t, const Tally &t, bool overflow) {
    auto now = std::chrono::steady_clock::now();
    if (terminal_) {
        // At most ten redraws a second; a skipped block is still in the tally that the next draw
        // shows.
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        draw(t, overflow);
    } else if (total_ == 0) {
        // Until stopped: a line now and then every ten seconds.
        if (now - last_ < std::chrono::seconds(10) && drawn_ != ~std::uint64_t{0}) return;
        // The first call gets here although last_ is only about a second old, because drawn_ still
        // holds its starting value of all ones.
        last_ = now;
        draw(t, overflow);
    } else if (t.samples >= nextLine_) {
        // With a target of 1000 and a first block of 64, a line is printed at 64 and the next at
        // 164 or later. Below a target of 10 the division gives 0, and the minimum of 1 still asks
        // for a new sample before another line.
        nextLine_ = t.samples + std::max<std::uint64_t>(total_ / 10, 1);
        draw(t, overflow);
    }
}

// A run without samples gets its line too, since drawn_ starts at a count that differs from 0.
void Console::acquisitionEnded(const Tally &t, bool overflow) {
    // The last state once: a plain line that shows it already is not repeated.
    if (terminal_ || drawn_ != t.samples) draw(t, overflow);
    if (terminal_) std::fputc('\n', to_);
    std::fflush(to_);
}

void Console::draw(const Tally &t, bool overflow) {
    drawn_ = t.samples;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = elapsed > 0 ? t.samples / elapsed : 0;
    double share = total_ ? std::min(1.0, static_cast<double>(t.samples) / static_cast<double>(total_)) : 1.0;
    const char *ov = overflow ? "OVERFLOW" : "no overflow";
    // Time left at the rate so far; unknown until samples came.
    char eta[32] = "--";
    // Must come first: past this test total_ exceeds samples, so the unsigned subtraction below
    // cannot wrap. A target of 0 also ends here, and its line shows no time left.
    if (t.samples >= total_) {
        std::snprintf(eta, sizeof eta, "0 s");
    } else if (rate > 0 && (elapsed >= 1 || t.samples * 100 >= total_)) {
        // Reached once a second has passed or 1 % is done, so that the rate means something. 2500
        // of 10000 samples after 2 s give 1250 a second and 7500 / 1250 = 6 s left.
        double left = static_cast<double>(total_ - t.samples) / rate;
        // Both forms round up, so the time never reads 0 while samples are missing; 150 s shows as
        // 3 min.
        if (left < 120)
            std::snprintf(eta, sizeof eta, "%.0f s", std::ceil(left));
        else
            std::snprintf(eta, sizeof eta, "%.0f min", std::ceil(left / 60));
    }
    if (total_ == 0) {
        // On a terminal the carriage return overwrites the former line, and the three trailing
        // spaces cover what remains when "no overflow" gives way to the shorter "OVERFLOW".
        std::fprintf(to_,
                     terminal_ ? "\racquired %llu samples  %.1f kS/s  %.0f s  until Ctrl-C  %s   "
                               : "acquired %llu samples, %.1f kS/s, %.0f s, until Ctrl-C, %s\n",
                     static_cast<unsigned long long>(t.samples), rate / 1000.0, std::floor(elapsed), ov);
    } else if (terminal_) {
        constexpr int kWidth = 30;
        // Rounds down: a share of 0.25 fills 7 of the 30 cells. The share is capped at 1, which
        // keeps filled within the bar.
        int filled = static_cast<int>(share * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(to_, "\r[%s] %llu/%llu samples  %.1f kS/s  %s left  %s   ", bar,
                     static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(total_), rate / 1000.0,
                     eta, ov);
    } else {
        std::fprintf(to_, "acquired %llu/%llu samples (%.0f %%), %.1f kS/s, %s left, %s\n",
                     static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(total_), share * 100.0,
                     rate / 1000.0, eta, ov);
    }
    std::fflush(to_);
}

void Console::summary(const Summary &s) {
    std::FILE *to = summaryTo_;
    const Tally &t = s.tally;
    // A continuous scan is meant to end by a signal, so it reads "stopped" where another run reads
    // "interrupted".
    std::fprintf(to, "%s\n", !s.signal ? "summary:" : s.continuous ? "summary (stopped):" : "summary (interrupted):");
    std::fprintf(to, "  samples     %llu\n", static_cast<unsigned long long>(t.samples));
    // The factor 100.0 comes first to make the division floating point; two integer counts would
    // truncate to 0 for any share below 1.
    std::fprintf(to, "  valid       %llu (%.1f %%)\n", static_cast<unsigned long long>(t.valid),
                 t.samples ? 100.0 * t.valid / t.samples : 0.0);
    std::fprintf(to, "  warnings    %llu\n", static_cast<unsigned long long>(t.warnings));
    std::fprintf(to, "  overflows   %llu\n", static_cast<unsigned long long>(t.overflows));
    if (t.valid > 0) {
        std::fprintf(to, "  range       min %.1f mm, mean %.1f mm, max %.1f mm, std dev %.1f mm\n", t.minRange, t.mean,
                     t.maxRange, t.stdDev());
    } else {
        std::fprintf(to, "  range       no valid samples\n");
    }
    // Depends on samples, not valid: a run with only invalid samples still has temperatures.
    if (t.samples > 0)
        std::fprintf(to, "  temperature min %.1f C, mean %.1f C, max %.1f C\n", t.minTemperature, t.meanTemperature,
                     t.maxTemperature);
    std::fprintf(to, "  cal value   %d (%s)\n", static_cast<int>(s.calValue), s.calSource);
    std::fprintf(to, "  elapsed     %.2f s\n", s.elapsedS);
    std::fflush(to);
    for (const auto &[path, replaced] : s.outputs) wrote(path, replaced);
}

const char *SignalName(int signal) {
    switch (signal) {
    // Null stands for no signal, so a caller must test for 0 before making a string of the result,
    // as SummaryJson does.
    case 0: return nullptr;
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP: return "SIGHUP";
#endif
#if defined(SIGBREAK)
    case SIGBREAK: return "SIGBREAK";  // Windows: Ctrl-Break
#endif
    default: return "a signal";
    }
}

// --- JSON ---------------------------------------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// A value on one line, with a space after each colon and comma: {"min": 1.5, "max": 2.5}.
std::string Inline(const Json &v) {
    if (!v.is_object() && !v.is_array()) return v.dump();
    std::string s = v.is_object() ? "{" : "[";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) s += ", ";
        // The key goes through dump() to be quoted and escaped; key() may be asked of an object's
        // iterator only.
        if (v.is_object()) s += Json(it.key()).dump() + ": ";
        s += Inline(*it);
    }
    return s + (v.is_object() ? "}" : "]");
}

}  // namespace

std::string SummaryJson(const Summary &s) {
    const Tally &t = s.tally;
    // The ordered JSON type keeps members as inserted, so the order of these statements is the
    // order in the text.
    Json j{{"program", "vexa-scan"},
           {"version", VEXA_VERSION},
           {"mode", s.replay       ? "replay"
                    : s.continuous ? "continuous"
                                   : "scan"},
           {"exit_status", s.status},
           {"interrupted_by", s.signal ? Json(SignalName(s.signal)) : Json()},
           {"samples", t.samples},
           {"valid", t.valid},
           {"valid_share", t.samples ? static_cast<double>(t.valid) / static_cast<double>(t.samples) : 0.0},
           {"warnings", t.warnings},
           {"overflows", t.overflows},
           {"zero_ranges", t.zeroRanges}};
    // Without a valid sample the member is null, so a reader cannot take the initial zeros for
    // measured ranges.
    j["range_mm"] = t.valid > 0
                        ? Json{{"min", t.minRange}, {"mean", t.mean}, {"max", t.maxRange}, {"std_dev", t.stdDev()}}
                        : Json();
    j["temperature_c"] = t.samples > 0
                             ? Json{{"min", t.minTemperature}, {"mean", t.meanTemperature}, {"max", t.maxTemperature}}
                             : Json();
    j["cal_value"] = s.calValue;
    j["cal_value_source"] = s.calSource;
    j["lookup_file"] = s.lookup;
    j["period_us"] = s.periodUs;
    j["elapsed_s"] = s.elapsedS;
    // The ordered type keeps its members in a vector, so adding another key to j can leave this
    // reference dangling. Fill the list before the next member is added.
    Json &outputs = j["outputs"] = Json::array();
    for (const auto &[path, replaced] : s.outputs) outputs.push_back({{"path", path}, {"replaced", replaced}});
    j["warnings_text"] = s.warnings;
    // One member a line, so that a line-oriented reader (grep) finds each figure.
    std::string text = "{\n";
    // The separator precedes each member but the first, as JSON allows no comma after the last.
    for (auto it = j.begin(); it != j.end(); ++it)
        text += std::string(it == j.begin() ? "" : ",\n") + "  " + Json(it.key()).dump() + ": " + Inline(*it);
    return text + "\n}\n";
}

}  // namespace vexa::scan
