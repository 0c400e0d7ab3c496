// VexaLoadCalibrationData of the simulated sensor's full 63-bin lookup file (about 16,000
// values): the target is under 5 ms.
#include <benchmark/benchmark.h>

#include "bench_card.h"

using namespace vexa::bench;

namespace {

void BM_LoadCalibrationData(benchmark::State &state) {
    const std::string &path = BenchCard();
    for (auto _ : state) {
        if (VexaLoadCalibrationData(0, path.c_str()) != 1) state.SkipWithError("load failed");
    }
}

}  // namespace

BENCHMARK(BM_LoadCalibrationData)->Unit(benchmark::kMillisecond);
