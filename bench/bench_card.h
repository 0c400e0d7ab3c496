// What the range benchmarks share: card 0 open on the simulated card with the settings of a
// fast scan, the simulated sensor's lookup file loaded, and raw samples as that sensor reports
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexa.h"

namespace vexa::bench {

// Resolution code of the benchmark card (card model 1).
constexpr std::int32_t kResolutionCode = 64;
constexpr std::int32_t kCalValue = 800;

// Opens card 0 once and loads the lookup file; returns its path.
const std::string &BenchCard();

// How consecutive samples choose their row selector and range.
enum class Pattern {
    kScattered,  // every sample a random row and a random range within the row's span: the worst case
    kScan,       // as a scan sees a scene: row selector (signal) and range drift, with jumps at edges
};

// n samples whose ranges lie within the span of their rows, fine counts over the whole period in
// both signed forms, 10 % invalid and 1 % with the warning bit.
std::vector<RawSample> RealisticSamples(std::size_t n, Pattern pattern, std::uint64_t seed = 1);

}  // namespace vexa::bench
