// Publication of the lookup tables: two sets in static storage, the current one and the spare.
//
// A conversion announces itself on the set it is about to use and then checks that the set is
// still current; a load waits until nobody is announced on the spare before it writes into it.
// With sequentially consistent order on the index and the counts, a conversion either sees the
// set it announced on still current (and the load that wants that set waits for it), or retries.
#include "range/tables.h"

#include <mutex>
#include <thread>

namespace vexa {

namespace {

constinit TableSet sets[2];
std::atomic<int> current{0};
std::atomic<std::uint32_t> readers[2];
std::mutex loadMutex;  // one load at a time, through whichever card

}  // namespace

void TableSet::Derive() {
    for (int r = 0; r < kRows; ++r) {
        const float *e = tables.uncorrectedRanges[r];
        int end = -1;
        bool positiveSeen = false;
        for (int i = 0; i < kRowBins && end < 0; ++i) {
            if (e[i] > 0) {
                positiveSeen = true;
            } else if (positiveSeen) {
                end = i;
            }
        }
        RowSearch &s = search[r];
        s.last = static_cast<std::uint8_t>(end < 0 ? kRowBins - 1 : end);
        s.fallback = static_cast<std::uint8_t>(end < 0 ? 0 : (end - 1 > 0 ? end - 1 : 1));
        s.sorted = true;
        for (int i = 2; i <= s.last; ++i) {
            if (!(e[i] >= e[i - 1])) s.sorted = false;
        }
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
    while (readers[index_].load() != 0) std::this_thread::yield();
    sets[index_] = sets[from];
}

TableWriter::~TableWriter() { loadMutex.unlock(); }

LookupTables &TableWriter::draft() { return sets[index_].tables; }

void TableWriter::Publish() {
    sets[index_].Derive();
    current.store(index_);
}

}  // namespace vexa
