// Loading the calibration lookup file.
#include "range/lookup.h"

#include <algorithm>
#include <cstdio>

#include "api/boundary.h"
#include "api/calibration.h"
#include "board/board.h"
#include "host/file.h"
#include "range/lookup_reader.h"
#include "range/tables.h"
#include "vexa.h"

namespace vexa {

namespace {

constexpr double kOffsetLimit = calibration::kSampleRateOffsetLimit;

enum class Outcome { Read, Refused };

// Reads the tables in file order into t; bins is the bin count N. Every read after the first that
// finds no number finds none either, so the rest of the file leaves the tables alone.
Outcome ReadTables(LookupReader &in, LookupTables &t, int &bins) {
    using Result = LookupReader::Result;
    int n = 0;
    for (;;) {
        float v;
        const Result r = in.read(v);
        if (r == Result::Number) {
            if (n >= kRowBins) return Outcome::Refused;
            t.binRanges[n] = v;
        } else if (r != Result::End) {
            return Outcome::Refused;
        }
        ++n;
        if (in.endsLine()) break;
    }
    // A bin count of 64 comes only from a 64th read at the end of the file, which found nothing.
    bins = std::min(n, kRowBins);

    bool refused = false;
    auto next = [&in, &refused](float &entry) {
        float v;
        const Result r = in.read(v);
        if (r == Result::Number) entry = v;
        if (r == Result::OutOfRange) refused = true;
        return r == Result::Number;
    };
    for (int b = 0; b < bins; ++b) {
        if (!next(t.binTemperatures[b])) return refused ? Outcome::Refused : Outcome::Read;
    }
    for (int k = 0; k < kCoefficients; ++k) {
        if (!next(t.temperatureCoefficients[k])) return refused ? Outcome::Refused : Outcome::Read;
    }
    for (int row = 0; row < kRows; ++row) {
        for (int b = 0; b < bins; ++b) {
            if (!next(t.uncorrectedRanges[row][b])) return refused ? Outcome::Refused : Outcome::Read;
        }
    }
    return Outcome::Read;
}

}  // namespace

LookupLoad LoadLookupFile(const char *fileName) {
    constexpr LookupLoad kFailed{0, 0.0};
    // Only a regular file: a FIFO, a device or a terminal would keep the load, and the card's
    // lock, waiting for input.
    host::RegularFile file(fileName);
    if (!file.open()) return kFailed;

    TableWriter writer;
    if (!writer.ok()) return kFailed;
    LookupReader in(file);
    int bins = 0;
    if (ReadTables(in, writer.draft(), bins) == Outcome::Refused) return kFailed;
    // A missing offset leaves 0. One too large for a double lies outside the accepted range.
    double offset = 0.0;
    const bool tooLarge = in.read(offset) == LookupReader::Result::OutOfRange;
    // A file that cannot be read (a read error) is refused as one that cannot be opened, rather
    // than taken for a file ending early.
    if (in.readError()) return kFailed;
    writer.publish();

    if (!tooLarge && offset >= -kOffsetLimit && offset <= kOffsetLimit) return LookupLoad{1, offset};
    std::fputs("Older version of lookup file. Using 0 for sample rate offset. May\n", stderr);
    std::fputs("result in slightly different distance readings at high sample rates.\n", stderr);
    return kFailed;
}

}  // namespace vexa

using namespace vexa;

extern "C" {

VEXA_API int32_t VEXA_CALL VexaLoadCalibrationData(uint32_t card, const char *fileName) {
    return api::Guarded(api::kFailed, [&] {
        if (fileName == nullptr) return 0;
        CardGuard guard(card);
        if (!guard.ok()) return 0;
        // The card's offset is 0 while the load runs, and the file's only once it has succeeded.
        std::atomic<double> &offset = guard.slot().sampleRateOffset;
        Store(offset, 0.0);
        const LookupLoad loaded = LoadLookupFile(fileName);
        Store(offset, loaded.sampleRateOffset);
        return loaded.result;
    });
}

}  // extern "C"
