// The sample transfer on the simulated card: a transfer costs what it delivers, so with a few
// records waiting a call for 4 million records takes as long as one for 8.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "vexa.h"
#include "vexa_sim.h"

namespace {

std::uint32_t OpenCard() {
    static const std::int32_t card = [] {
        VexaDllInit();
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        return VexaOpen(0, nullptr);
    }();
    return static_cast<std::uint32_t>(card);
}

// One single transfer of the 4 records waiting, whatever the n asked for (range(0)).
void BM_TransferFewRecords(benchmark::State &state) {
    const std::uint32_t card = OpenCard();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    // Room for n records, as the caller must give; never written beyond the 4 delivered.
    std::unique_ptr<RawSample[]> buffer(new RawSample[n]);
    const RawSample waiting[4] = {};
    for (auto _ : state) {
        state.PauseTiming();
        VexaSimQueueSamples(waiting, 4);
        state.ResumeTiming();
        std::int32_t count = 0;
        benchmark::DoNotOptimize(VexaGetBufferedSamples(card, buffer.get(), n, &count, 0));
        if (count != 4) state.SkipWithError("not the 4 records waiting");
    }
}
BENCHMARK(BM_TransferFewRecords)->Arg(8)->Arg(1 << 22)->Arg(1 << 26);

}  // namespace
