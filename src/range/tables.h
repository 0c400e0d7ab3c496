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

namespace vexa {

constexpr int kBinCapacity = 100;  // BinRanges and BinTemperatures
constexpr int kRowBins = 63;       // entries of one UncorrectedRanges row
constexpr int kRows = 256;         // one row per row selector
constexpr int kCoefficients = 9;   // c0 to c8

// The contents of a lookup file, as loaded. All zero until the first load.
struct LookupTables {
    float binRanges[kBinCapacity];
    float binTemperatures[kBinCapacity];
    float temperatureCoefficients[kCoefficients];
    float uncorrectedRanges[kRows][kRowBins];
};

// What a row offers the bin search, derived when a set is published. The search picks the first
// bin l from 1 to `last` whose entry reaches the scaled value. `last` is the first non-positive
// entry after a positive one (the row's bins end there), or 62 when the row has no such end.
// When no bin up to `last` reaches the value, `fallback` applies: the bin before the end (at
// least 1), so the last two positive entries extrapolate; 0 when the row has no end, where the
// search would run past the row's 63 entries and the range is 0. `sorted`: entries 1 to `last`
// never decrease, so a binary search finds the same first bin as the linear one. The defaults
// describe a row of zeros, the state before any load.
struct RowSearch {
    std::uint8_t last = kRowBins - 1;
    std::uint8_t fallback = 0;
    bool sorted = true;
};

struct TableSet {
    LookupTables tables{};
    RowSearch search[kRows]{};

    // Recomputes `search` from `tables`.
    void Derive();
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
class TableWriter {
public:
    TableWriter();
    ~TableWriter();
    TableWriter(const TableWriter &) = delete;
    TableWriter &operator=(const TableWriter &) = delete;

    LookupTables &draft();
    // Derives the search data of the draft and makes it the current set.
    void Publish();

private:
    int index_;
};

}  // namespace vexa
