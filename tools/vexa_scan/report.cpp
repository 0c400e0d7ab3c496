#include "report.h"

#include <algorithm>
#include <cmath>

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
        if (s[i].status & 1) ++warnings;
        if (s[i].invalid) continue;
        double r = s[i].range;
        if (valid == 0) minRange = maxRange = r;
        minRange = std::min(minRange, r);
        maxRange = std::max(maxRange, r);
        ++valid;
        double delta = r - mean;
        mean += delta / static_cast<double>(valid);
        m2 += delta * (r - mean);
    }
}

Progress::Progress(std::uint64_t total, std::FILE *to)
    : total_(total), to_(to), terminal_(VEXA_ISATTY(to) != 0), start_(std::chrono::steady_clock::now()),
      last_(start_ - std::chrono::seconds(1)) {}

void Progress::update(const Tally &t, bool overflow) {
    auto now = std::chrono::steady_clock::now();
    if (terminal_) {
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        draw(t, overflow);
    } else if (t.samples >= nextLine_) {
        nextLine_ = t.samples + std::max<std::uint64_t>(total_ / 10, 1);
        draw(t, overflow);
    }
}

void Progress::finish(const Tally &t, bool overflow) {
    draw(t, overflow);
    if (terminal_) std::fputc('\n', to_);
    std::fflush(to_);
}

void Progress::draw(const Tally &t, bool overflow) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = elapsed > 0 ? t.samples / elapsed : 0;
    double share = total_ ? std::min(1.0, static_cast<double>(t.samples) / static_cast<double>(total_)) : 1.0;
    const char *ov = overflow ? "OVERFLOW" : "no overflow";
    if (terminal_) {
        constexpr int kWidth = 30;
        int filled = static_cast<int>(share * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(to_, "\r[%s] %llu/%llu samples  %.1f kS/s  %s   ", bar, static_cast<unsigned long long>(t.samples),
                     static_cast<unsigned long long>(total_), rate / 1000.0, ov);
    } else {
        std::fprintf(to_, "acquired %llu/%llu samples (%.0f %%), %.1f kS/s, %s\n",
                     static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(total_), share * 100.0,
                     rate / 1000.0, ov);
    }
    std::fflush(to_);
}

void PrintSummary(std::FILE *to, const Tally &t, double elapsedS, bool interrupted) {
    std::fprintf(to, "%s\n", interrupted ? "summary (interrupted):" : "summary:");
    std::fprintf(to, "  samples     %llu\n", static_cast<unsigned long long>(t.samples));
    std::fprintf(to, "  valid       %llu (%.1f %%)\n", static_cast<unsigned long long>(t.valid),
                 t.samples ? 100.0 * t.valid / t.samples : 0.0);
    std::fprintf(to, "  warnings    %llu\n", static_cast<unsigned long long>(t.warnings));
    std::fprintf(to, "  overflows   %llu\n", static_cast<unsigned long long>(t.overflows));
    if (t.valid > 0) {
        double sd = t.valid > 1 ? std::sqrt(t.m2 / static_cast<double>(t.valid - 1)) : 0.0;
        std::fprintf(to, "  range       min %.1f mm, mean %.1f mm, max %.1f mm, std dev %.1f mm\n", t.minRange, t.mean,
                     t.maxRange, sd);
    } else {
        std::fprintf(to, "  range       no valid samples\n");
    }
    std::fprintf(to, "  elapsed     %.2f s\n", elapsedS);
}

}  // namespace vexa::scan
