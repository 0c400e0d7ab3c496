// What vexa-scan tells the person running it: progress while acquiring, a summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vexa.h"

namespace vexa::scan {

// Counts and range statistics of the converted samples.
struct Tally {
    std::uint64_t samples = 0, valid = 0, warnings = 0, overflows = 0;
    double minRange = 0, maxRange = 0, mean = 0, m2 = 0;  // running mean and squared deviations

    void add(const ProcessedSample *s, std::size_t count);
};

// A bar redrawn in place on a terminal, plain lines (every tenth of the way) otherwise.
class Progress {
public:
    Progress(std::uint64_t total, std::FILE *to);
    void update(const Tally &t, bool overflow);
    void finish(const Tally &t, bool overflow);

private:
    void draw(const Tally &t, bool overflow);
    std::uint64_t total_;
    std::FILE *to_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_, last_;
    std::uint64_t nextLine_ = 0;
};

void PrintSummary(std::FILE *to, const Tally &t, double elapsedS, bool interrupted);

}  // namespace vexa::scan
