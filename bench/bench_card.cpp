/*
 * Opens the simulated card once per process with fixed settings and a generated lookup file, then
 * builds raw samples by running the range computation backwards. Sample generation starts with the
 * card set-up, because it needs the slot's sample-rate offset and the loaded tables. Each sample
 * takes a row and a position within that row's ranges, which become a time and then a packed time
 * word. The caller's seed makes the samples repeatable.
 */
#include "bench_card.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "board/board.h"
#include "range/tables.h"
#include "vexa_sim.h"

namespace vexa::bench {

const std::string &BenchCard() {
    static const std::string path = [] {
        // The process id keeps benchmarks running at the same time from writing the same file.
        std::string p = "/tmp/vexa_bench_lookup_" + std::to_string(::getpid()) + ".lut";
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        VexaDllInit();
        if (VexaOpen(0, nullptr) != 0 || VexaSimWriteLookupFile(p.c_str()) != 1 ||
            VexaLoadCalibrationData(0, p.c_str()) != 1) {
            std::fprintf(stderr, "cannot open the simulated card or load its lookup file\n");
            std::exit(1);
        }
        // Stored after VexaDllInit and VexaOpen, since the first resets the slot's card model and
        // the second reads the card's own.
        BoardSlot &s = Boards().slots[0];
        Store(s.calValue, kCalValue);
        Store(s.cardModel, 1);
        Store(s.resolutionCode, kResolutionCode);
        return p;
    }();
    return path;
}

std::vector<RawSample> RealisticSamples(std::size_t n, Pattern pattern, std::uint64_t seed) {
    BenchCard();
    const double offset = Load(Boards().slots[0].sampleRateOffset);
    const TableReader tables;
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<RawSample> out(n);
    int row = 128;
    double position = 0.5;  // within the row's span
    for (RawSample &s : out) {
        const std::uint32_t bits = static_cast<std::uint32_t>(g());
        s.status = (bits & 0x7F) == 0 ? 0x01 : 0x00;
        s.temperatureByte = static_cast<std::uint8_t>(30 + (bits >> 8) % 20);
        if (pattern == Pattern::kScattered) {
            row = static_cast<int>(bits >> 24);
            position = u(g);
        } else if ((bits >> 24) == 0) {  // an edge: another surface
            row = static_cast<int>(g() & 0xFF);
            position = u(g);
        } else {
            // Drifts by at most 2 rows either way.
            row = std::clamp(row + static_cast<int>((bits >> 16) % 5) - 2, 0, 255);
            position = std::clamp(position + (u(g) - 0.5) * 0.002, 0.0, 1.0);
        }
        s.signal = static_cast<std::uint8_t>(row);
        s.rowSelector = static_cast<std::uint8_t>(row);
        s.encoder1 = static_cast<std::uint32_t>(g());
        s.encoder2 = static_cast<std::uint32_t>(g());
        // A scaled value within the row's span, back to the time count the card would report.
        const float *e = tables->tables.uncorrectedRanges[s.rowSelector];
        // Stops at the row's last bin above zero, or at bin 1 if no later one is.
        int last = 62;
        while (last > 1 && !(e[last] > 0)) --last;
        const double scaled = e[0] + (e[last] - e[0]) * position;
        // A negative time would make the unsigned conversion below undefined, so it becomes 0.
        const double t = std::fmax(0.0, (scaled * kResolutionCode / 128.0 - offset) / 104.8576);
        const double whole = std::floor(t);
        const double phase = t - whole;
        // Counts quarter periods: t = 10.75 gives coarse 43 and fine 600, or 600 - 800 = -200,
        // which the 13-bit field holds as 7992.
        const std::uint32_t coarse = static_cast<std::uint32_t>(std::floor(4 * t)) & 0x3FFFFu;
        std::int32_t fine = static_cast<std::int32_t>(std::lround(phase * kCalValue));
        if (phase > 0.5 && (bits & 0x100)) fine -= kCalValue;  // the same time, one period later
        s.timeWord = (coarse << 13) | (static_cast<std::uint32_t>(fine) & 0x1FFFu);
        // The coarse count ends at bit 30, so both counts stay intact.
        if (u(g) < 0.1) s.timeWord |= 0x80000000u;
    }
    return out;
}

}  // namespace vexa::bench
