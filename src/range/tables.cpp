// Publication of the lookup tables: two sets in static storage, the current one and the spare.
//
// A conversion announces itself on the set it is about to use and then checks that the set is
// still current; a load waits until nobody is announced on the spare before it writes into it.
// With sequentially consistent order on the index and the counts, a conversion either sees the
// set it announced on still current (and the load that wants that set waits for it), or retries.
#include "range/tables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "host/host.h"

namespace vexa {

namespace {

constinit TableSet sets[2]{};  // zero before any load; the braces make that a constant initializer for clang too
std::atomic<int> current{0};
std::atomic<std::uint32_t> readers[2];
std::mutex loadMutex;  // one load at a time, through whichever card

}  // namespace

namespace {

// The bin after the zero fallbacks for a search that chose bin l (0: none): a pair whose lower
// entry is 0 moves one bin right, then one whose upper entry is 0 one bin left; 0 when a zero
// entry remains in the pair or the move would leave the row's 63 entries.
int AfterZeroFallbacks(const float *e, int l) {
    if (l == 0) return 0;
    double lo = e[l - 1];
    double hi = e[l];
    if (lo == 0) {
        if (l == kRowBins - 1) return 0;
        ++l;
        lo = hi;
        hi = e[l];
    }
    if (hi == 0) {
        if (l == 1) return 0;
        --l;
        hi = lo;
        lo = e[l - 1];
        if (hi == 0) return 0;
    }
    return lo == 0 ? 0 : l;
}

// The guide of a row whose candidates 1 to last never decrease, with `bin` the row's bins by
// count of candidates below s; nothing is written (the row stays unguided) when some bucket holds
// more than one candidate.
void DeriveGuide(const float *c, int last, float base, float scale, const std::uint8_t *bin, GuideEntry *guide) {
    int counts[kGuideBuckets] = {};
    for (int k = 1; k <= last; ++k) {
        if (++counts[GuideBucket(c[k], base, scale)] > 1) return;
    }
    int below = 0;  // candidates in the buckets before j
    for (int j = 0; j < kGuideBuckets; ++j) {
        GuideEntry &g = guide[j];
        g.guided = 1;
        g.below = bin[below];
        if (counts[j] != 0) {
            g.threshold = c[below + 1];
            g.above = bin[below + 1];
        } else {
            g.threshold = std::numeric_limits<float>::infinity();
            g.above = g.below;
        }
        below += counts[j];
    }
}

}  // namespace

void TableSet::derive() {
    for (int k = 0; k < kCoefficients; ++k) coefficients[k] = tables.temperatureCoefficients[k];
    for (int r = 0; r < kRows; ++r) {
        const float *e = tables.uncorrectedRanges[r];
        int end = 0;  // first non-positive entry after a positive one; 0: none
        bool positiveSeen = false;
        for (int i = 0; i < kRowBins && end == 0; ++i) {
            if (e[i] > 0) {
                positiveSeen = true;
            } else if (positiveSeen) {
                end = i;
            }
        }
        const int last = end == 0 ? kRowBins - 1 : end - 1;
        // Without an end, no bin reaching s means the search runs past the row: no bin at all.
        const int fallback = end == 0 ? 0 : (end - 1 > 0 ? end - 1 : 1);

        pairs[r][0] = 0.0f;
        std::copy(e, e + kRowBins, pairs[r] + 1);
        float *c = candidates[r];
        c[0] = e[0];
        for (int k = 1; k < kCandidateStride; ++k) c[k] = k <= last ? e[k] : (last > 0 ? e[last] : 0.0f);

        RowSearch &rs = search[r];
        rs.lastFromEnd = static_cast<std::uint8_t>(kRowBins - 1 - last);
        rs.method = SearchMethod::kBinary;
        for (int k = 2; k <= last; ++k) {
            if (!(e[k] >= e[k - 1])) rs.method = SearchMethod::kLinear;
        }

        for (int below = 0; below < 64; ++below)
            bin[r][below] = static_cast<std::uint8_t>(AfterZeroFallbacks(e, below + 1 <= last ? below + 1 : fallback));
    }
    // The guide spans the candidates of a typical row among those it may serve (rows whose
    // candidates never decrease, with at least two, and whose entry 0 lies at or below entry 1:
    // when entry 0 reaches s, so does candidate 1, and the guided count is 0 without a test of
    // its own): from the median first candidate to the median last one, so that a few odd rows
    // do not coarsen it for the others.
    auto mayGuide = [this](int r) {
        const int last = search[r].last();
        return search[r].method == SearchMethod::kBinary && last >= 2 && candidates[r][0] <= candidates[r][1];
    };
    double firsts[kRows];
    double tops[kRows];
    int rows = 0;
    for (int r = 0; r < kRows; ++r) {
        if (!mayGuide(r)) continue;
        firsts[rows] = candidates[r][1];
        tops[rows] = candidates[r][search[r].last()];
        ++rows;
    }
    double low = 0, high = 0;
    if (rows > 0) {
        std::nth_element(firsts, firsts + rows / 2, firsts + rows);
        std::nth_element(tops, tops + rows / 2, tops + rows);
        low = firsts[rows / 2];
        high = tops[rows / 2];
    }
    const double scale = high > low ? kGuideBuckets / (high - low) : 0.0;
    guideBase = static_cast<float>(low);
    const float single = static_cast<float>(scale);
    guideScale = std::isfinite(single) ? single : 0.0f;
    for (int r = 0; r < kRows; ++r) {
        std::fill(guide[r], guide[r] + kGuideBuckets, GuideEntry{});
        if (guideScale > 0 && mayGuide(r))
            DeriveGuide(candidates[r], search[r].last(), guideBase, guideScale, bin[r], guide[r]);
    }

    for (int l = 1; l < kRowBins; ++l) {
        BinSpan &b = span[l];
        b.range = tables.binRanges[l - 1];
        b.rangeStep = static_cast<double>(tables.binRanges[l]) - b.range;
        b.temperature = tables.binTemperatures[l - 1];
        b.temperatureStep = static_cast<double>(tables.binTemperatures[l]) - b.temperature;
    }
}

TableReader::TableReader() {
    for (;;) {
        index_ = current.load();
        readers[index_].fetch_add(1);
        if (current.load() == index_) break;
        readers[index_].fetch_sub(1);
    }
    set_ = &sets[index_];
}

TableReader::~TableReader() { readers[index_].fetch_sub(1, std::memory_order_release); }

TableWriter::TableWriter() {
    loadMutex.lock();
    const int from = current.load();
    index_ = 1 - from;
    // Conversions hold a set for one call at most; the wait ends when the last of those that
    // started before the previous load has finished.
    constexpr std::uint32_t kPauseMs = 1;
    for (std::uint32_t waitedMs = 0; readers[index_].load() != 0; waitedMs += kPauseMs) {
        if (waitedMs >= kSpareWaitLimitMs) return;
        host::Active().pauseForThreads(kPauseMs);
    }
    sets[index_] = sets[from];
    ok_ = true;
}

TableWriter::~TableWriter() { loadMutex.unlock(); }

LookupTables &TableWriter::draft() { return sets[index_].tables; }

void TableWriter::publish() {
    if (!ok_) return;
    sets[index_].derive();
    current.store(index_);
}

}  // namespace vexa
