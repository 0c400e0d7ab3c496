// The process-wide calibration lookup tables and how conversions and loads share them.
//
// One set of tables serves every card of the process. Conversions read it without any lock
// while a load through any card may be building its successor, so the tables are published as
// whole sets: a conversion holds one set for its whole call (TableReader) and never sees a
// half-loaded table; a load (TableWriter) builds the next set in the spare copy, starting from
// the current contents (a load changes only the entries it reads), and makes it current in one
// step. Loads are serialised among themselves, whichever card they come through.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/calibration.h"

namespace vexa {

constexpr int kBinCapacity = 100;                                // BinRanges and BinTemperatures
constexpr int kRowBins = calibration::kLookupBins;               // entries of one UncorrectedRanges row
constexpr int kRows = calibration::kLookupRows;                  // one row per row selector
constexpr int kCoefficients = calibration::kLookupCoefficients;  // c0 to c8

// The contents of a lookup file, as loaded. All zero until the first load.
struct LookupTables {
    float binRanges[kBinCapacity];
    float binTemperatures[kBinCapacity];
    float temperatureCoefficients[kCoefficients];
    float uncorrectedRanges[kRows][kRowBins];
};

// How the bin search of a row that is not guided finds its first candidate that reaches the
// scaled value.
enum class SearchMethod : std::uint8_t {
    kBinary = 0,  // candidates never decrease
    kLinear = 1,  // candidates decrease somewhere
};

// The guide of a set: one monotone function of single-precision values (GuideBucket with the
// set's base and scale) puts every candidate of every row in one of kGuideBuckets buckets, and
// s in the bucket of the float nearest to it. Rounding to the nearest float is monotone too, so a
// row's candidates in lower buckets lie below s and those in higher ones above it, and the count
// of candidates below s is the count in the lower buckets, plus one when the bucket's own
// candidate lies below s (compared in double). A row is guided when none of its buckets holds
// more than one candidate; each bucket then knows the bin of both outcomes, and the search is one
// lookup and one comparison. The rows of a calibration file span about the same scaled values
// with about even steps, so one function serves them all.
constexpr int kGuideBuckets = 128;

inline int GuideBucket(float v, float base, float scale) {
    float t = (v - base) * scale;
    t = t > 0.0f ? t : 0.0f;
    t = t < kGuideBuckets - 1.0f ? t : kGuideBuckets - 1.0f;
    return static_cast<int>(t);
}

// One bucket of a row. In a guided row, the bin l after the zero fallbacks (0: no usable pair)
// is `above` when the scaled value lies above `threshold` and `below` otherwise; a bucket without
// a candidate has the same bin on both sides. `guided` is 0 throughout a row that is not guided.
struct GuideEntry {
    float threshold;
    std::uint8_t below;
    std::uint8_t above;
    std::uint8_t guided;
    std::uint8_t unused;
};

// What a row offers the bin search, derived when a set is published. Its candidates are bins 1
// to last(): the search picks the first of them whose entry reaches the scaled value s. A row's
// bins end at its first non-positive entry after a positive one; that entry never reaches s (s is
// then above a positive entry), so the candidates stop before it. A row without such an end has
// all 62 candidates. All zero describes a row of zeros, the state before any load.
struct RowSearch {
    std::uint8_t lastFromEnd;  // 62 - last()
    SearchMethod method;
    int last() const { return kRowBins - 1 - lastFromEnd; }
};

// Bins 1 to 62 as the interpolation uses them: range and reference temperature at bin l-1 and
// their steps to bin l, widened to double and subtracted as the interpolation does.
struct BinSpan {
    double range;
    double rangeStep;
    double temperature;
    double temperatureStep;
};

constexpr int kCandidateStride = 64;  // indices 0 to 63, the binary search's reach

// The tables and what publication derives from them. Everything is zero before the first load,
// which describes tables of zeros, so the sets need no initialisation of their own.
struct TableSet {
    LookupTables tables;
    double coefficients[kCoefficients];  // widened
    float guideBase;
    float guideScale;  // 0: no row is guided
    RowSearch search[kRows];
    // Candidates of each row: entry 0, then entry k at k (1 to last()), the last candidate's
    // entry repeated after it. A value above the last candidate then counts more than last()
    // candidates below it, which selects the same outcome as counting last() of them.
    float candidates[kRows][kCandidateStride];
    GuideEntry guide[kRows][kGuideBuckets];
    // For `below` candidates under s (0 to 63; 0 also when entry 0 reaches s): the bin l after
    // the zero fallbacks, 0 when the row offers no usable pair (range 0). The pair is then
    // entries l-1 and l of the row.
    std::uint8_t bin[kRows][64];
    // Each row's entries one place on, after a 0: bins l-1 and l at l and l+1, for l from 0 (the
    // pair of a row without one, whose range is 0 whatever the pair holds) to 62.
    float pairs[kRows][kRowBins + 1];
    BinSpan span[64];

    // Recomputes everything after `tables`.
    void derive();
};

// Holds the current set for the life of one conversion call; the set it holds is not reused by
// a load until it is destroyed. Wait-free for the conversion, apart from a retry when a load
// publishes at the same moment.
class TableReader {
public:
    TableReader();
    ~TableReader();
    TableReader(const TableReader &) = delete;
    TableReader &operator=(const TableReader &) = delete;

    const TableSet &operator*() const { return *set_; }
    const TableSet *operator->() const { return set_; }

private:
    int index_;
    const TableSet *set_;
};

// One load: holds the process-wide load mutex, waits until no conversion still holds the spare
// set, and copies the current set into it. Nothing is visible to conversions until Publish().
//
// The wait pauses 1 ms at a time for at most kSpareWaitLimitMs, in real time also under the
// simulator's virtual clock (host::Host::pauseForThreads): the conversions it waits for run on
// threads of their own, in real time. A conversion that holds the spare set longer (one of
// billions of samples, or a thread stopped in the middle of one) makes the load fail instead,
// and the load, which holds its card's lock, never waits without bound. The writer is then not
// ok() and changes nothing.
class TableWriter {
public:
    static constexpr std::uint32_t kSpareWaitLimitMs = 5000;

    TableWriter();
    ~TableWriter();
    TableWriter(const TableWriter &) = delete;
    TableWriter &operator=(const TableWriter &) = delete;

    bool ok() const { return ok_; }
    LookupTables &draft();
    // Derives the search data of the draft and makes it the current set.
    void publish();

private:
    int index_;
    bool ok_ = false;
};

}  // namespace vexa
