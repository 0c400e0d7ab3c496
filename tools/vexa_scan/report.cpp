#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>

#if defined(_WIN32)
#include <io.h>
#define VEXA_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define VEXA_ISATTY(f) isatty(fileno(f))
#endif

namespace vexa::scan {

void Tally::add(const ProcessedSample *s, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ++samples;
        double t = s[i].temperature;
        if (samples == 1) minTemperature = maxTemperature = t;
        minTemperature = std::min(minTemperature, t);
        maxTemperature = std::max(maxTemperature, t);
        meanTemperature += (t - meanTemperature) / static_cast<double>(samples);
        if (s[i].status & 1) ++warnings;
        if (s[i].invalid) continue;
        double r = s[i].range;
        if (r == 0) ++zeroRanges;
        if (valid == 0) minRange = maxRange = r;
        minRange = std::min(minRange, r);
        maxRange = std::max(maxRange, r);
        ++valid;
        double delta = r - mean;
        mean += delta / static_cast<double>(valid);
        m2 += delta * (r - mean);
    }
}

double Tally::stdDev() const { return valid > 1 ? std::sqrt(m2 / static_cast<double>(valid - 1)) : 0.0; }

// --- Observers ----------------------------------------------------------------------------------

void Observers::stepBegun(const std::string &what) {
    for (Observer *o : list_) o->stepBegun(what);
}
void Observers::stepEnded(const std::string &result) {
    for (Observer *o : list_) o->stepEnded(result);
}
void Observers::note(const std::string &text) {
    for (Observer *o : list_) o->note(text);
}
void Observers::calValue(std::int32_t value) {
    for (Observer *o : list_) o->calValue(value);
}
void Observers::acquisitionBegun(std::uint64_t target) {
    for (Observer *o : list_) o->acquisitionBegun(target);
}
void Observers::samples(const ProcessedSample *s, std::size_t count, const Tally &t, bool overflow) {
    for (Observer *o : list_) o->samples(s, count, t, overflow);
}
void Observers::acquisitionEnded(const Tally &t, bool overflow) {
    for (Observer *o : list_) o->acquisitionEnded(t, overflow);
}
void Observers::summary(const Summary &s) {
    for (Observer *o : list_) o->summary(s);
}

// --- Console ------------------------------------------------------------------------------------

Console::Console(std::FILE *progressTo, std::FILE *summaryTo)
    : to_(progressTo), summaryTo_(summaryTo), terminal_(VEXA_ISATTY(progressTo) != 0) {}

void Console::stepBegun(const std::string &what) {
    if (stepOpen_) std::fputc('\n', to_);
    std::fprintf(to_, "vexa-scan: %s ...", what.c_str());
    std::fflush(to_);
    stepOpen_ = true;
}

void Console::stepEnded(const std::string &result) {
    if (!stepOpen_) return;
    std::fprintf(to_, " %s\n", result.c_str());
    stepOpen_ = false;
}

void Console::note(const std::string &text) {
    if (stepOpen_) std::fputc('\n', to_);
    stepOpen_ = false;
    std::fprintf(to_, "vexa-scan: %s\n", text.c_str());
}

void Console::acquisitionBegun(std::uint64_t target) {
    if (stepOpen_) std::fputc('\n', to_);
    stepOpen_ = false;
    total_ = target;
    start_ = std::chrono::steady_clock::now();
    last_ = start_ - std::chrono::seconds(1);
}

void Console::samples(const ProcessedSample *, std::size_t, const Tally &t, bool overflow) {
    auto now = std::chrono::steady_clock::now();
    if (terminal_) {
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        draw(t, overflow);
    } else if (total_ == 0) {
        // Until stopped: a line now and then every ten seconds.
        if (now - last_ < std::chrono::seconds(10) && drawn_ != ~std::uint64_t{0}) return;
        last_ = now;
        draw(t, overflow);
    } else if (t.samples >= nextLine_) {
        nextLine_ = t.samples + std::max<std::uint64_t>(total_ / 10, 1);
        draw(t, overflow);
    }
}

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
    if (t.samples >= total_) {
        std::snprintf(eta, sizeof eta, "0 s");
    } else if (rate > 0 && (elapsed >= 1 || t.samples * 100 >= total_)) {
        double left = static_cast<double>(total_ - t.samples) / rate;
        if (left < 120)
            std::snprintf(eta, sizeof eta, "%.0f s", std::ceil(left));
        else
            std::snprintf(eta, sizeof eta, "%.0f min", std::ceil(left / 60));
    }
    if (total_ == 0) {
        std::fprintf(to_, terminal_ ? "\racquired %llu samples  %.1f kS/s  %.0f s  until Ctrl-C  %s   "
                                    : "acquired %llu samples, %.1f kS/s, %.0f s, until Ctrl-C, %s\n",
                     static_cast<unsigned long long>(t.samples), rate / 1000.0, std::floor(elapsed), ov);
    } else if (terminal_) {
        constexpr int kWidth = 30;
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
    std::fprintf(to, "%s\n", !s.signal ? "summary:" : s.continuous ? "summary (stopped):" : "summary (interrupted):");
    std::fprintf(to, "  samples     %llu\n", static_cast<unsigned long long>(t.samples));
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
    if (t.samples > 0)
        std::fprintf(to, "  temperature min %.1f C, mean %.1f C, max %.1f C\n", t.minTemperature, t.meanTemperature,
                     t.maxTemperature);
    std::fprintf(to, "  cal value   %d (%s)\n", static_cast<int>(s.calValue), s.calSource);
    std::fprintf(to, "  elapsed     %.2f s\n", s.elapsedS);
    for (const auto &[path, replaced] : s.outputs)
        std::fprintf(to, "wrote %s%s\n", path.c_str(), replaced ? " (replaced the earlier file)" : "");
    std::fflush(to);
}

const char *SignalName(int signal) {
    switch (signal) {
    case 0: return nullptr;
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

// --- JSON ---------------------------------------------------------------------------------------

namespace {

std::string Quote(const std::string &text) {
    std::string q = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// Shortest text that reads back as the same double; locale-independent. JSON has no NaN or
// infinity: those are null.
std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Count(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::string SummaryJson(const Summary &s) {
    const Tally &t = s.tally;
    std::string j = "{\n";
    j += "  \"program\": \"vexa-scan\",\n";
    j += "  \"version\": \"" VEXA_VERSION "\",\n";
    j += std::string("  \"mode\": \"") + (s.replay ? "replay" : s.continuous ? "continuous" : "scan") + "\",\n";
    j += "  \"exit_status\": " + std::to_string(s.status) + ",\n";
    j += std::string("  \"interrupted_by\": ") + (s.signal ? Quote(SignalName(s.signal)) : "null") + ",\n";
    j += "  \"samples\": " + Count(t.samples) + ",\n";
    j += "  \"valid\": " + Count(t.valid) + ",\n";
    j += "  \"valid_share\": " + Number(t.samples ? static_cast<double>(t.valid) / t.samples : 0.0) + ",\n";
    j += "  \"warnings\": " + Count(t.warnings) + ",\n";
    j += "  \"overflows\": " + Count(t.overflows) + ",\n";
    j += "  \"zero_ranges\": " + Count(t.zeroRanges) + ",\n";
    if (t.valid > 0)
        j += "  \"range_mm\": {\"min\": " + Number(t.minRange) + ", \"mean\": " + Number(t.mean) +
             ", \"max\": " + Number(t.maxRange) + ", \"std_dev\": " + Number(t.stdDev()) + "},\n";
    else
        j += "  \"range_mm\": null,\n";
    if (t.samples > 0)
        j += "  \"temperature_c\": {\"min\": " + Number(t.minTemperature) + ", \"mean\": " + Number(t.meanTemperature) +
             ", \"max\": " + Number(t.maxTemperature) + "},\n";
    else
        j += "  \"temperature_c\": null,\n";
    j += "  \"cal_value\": " + std::to_string(s.calValue) + ",\n";
    j += std::string("  \"cal_value_source\": \"") + s.calSource + "\",\n";
    j += "  \"lookup_file\": " + Quote(s.lookup) + ",\n";
    j += "  \"period_us\": " + std::to_string(s.periodUs) + ",\n";
    j += "  \"elapsed_s\": " + Number(s.elapsedS) + ",\n";
    j += "  \"outputs\": [";
    for (std::size_t i = 0; i < s.outputs.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"path\": " + Quote(s.outputs[i].first) +
             ", \"replaced\": " + (s.outputs[i].second ? "true" : "false") + "}";
    j += "],\n  \"warnings_text\": [";
    for (std::size_t i = 0; i < s.warnings.size(); ++i) j += std::string(i ? ", " : "") + Quote(s.warnings[i]);
    j += "]\n}\n";
    return j;
}

}  // namespace vexa::scan
