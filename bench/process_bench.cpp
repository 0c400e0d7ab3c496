// VexaProcessSamples on the simulated sensor's full 63-bin table, against a plain copy of the
// same bytes (16 read and 64 written per sample) over the same array sizes: the conversion
// should reach at least half the copy's rate, in cache and for 10 million samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_card.h"

using namespace vexa::bench;

namespace {

// What a conversion must at least do: read each raw sample and write a record of 64 bytes.
void Copy(const RawSample *in, ProcessedSample *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b[16];
        std::memcpy(b, &in[i], 16);
        unsigned char *o = reinterpret_cast<unsigned char *>(&out[i]);
        std::memcpy(o, b, 16);
        std::memcpy(o + 16, b, 16);
        std::memcpy(o + 32, b, 16);
        std::memcpy(o + 48, b, 16);
    }
    benchmark::ClobberMemory();
}

// Samples per second of Copy over the arrays, measured for at least 0.2 s.
double CopyRate(const std::vector<RawSample> &in, std::vector<ProcessedSample> &out) {
    using Clock = std::chrono::steady_clock;
    Copy(in.data(), out.data(), in.size());
    std::size_t passes = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        Copy(in.data(), out.data(), in.size());
        ++passes;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(200));
    return static_cast<double>(passes * in.size()) / std::chrono::duration<double>(now - start).count();
}

void BM_Copy(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<RawSample> in = RealisticSamples(n, Pattern::kScattered);
    std::vector<ProcessedSample> out(n);
    for (auto _ : state) Copy(in.data(), out.data(), n);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 80));
}

// Samples per second of VexaProcessSamples, the copy's rate over the same arrays measured just
// before, and their ratio (the target is at least 0.5).
void ProcessSamples(benchmark::State &state, Pattern pattern) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<RawSample> in = RealisticSamples(n, pattern);
    std::vector<ProcessedSample> out(n);
    const double copyRate = CopyRate(in, out);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VexaProcessSamples(0, in.data(), out.data(), static_cast<uint32_t>(n)));
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 80));
    const double rate = static_cast<double>(state.iterations() * n) / seconds;
    state.counters["copy_items_per_second"] =
        benchmark::Counter(copyRate, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
    state.counters["ratio_to_copy"] = rate / copyRate;
}

void BM_ProcessSamples(benchmark::State &state) { ProcessSamples(state, Pattern::kScattered); }
void BM_ProcessSamplesScan(benchmark::State &state) { ProcessSamples(state, Pattern::kScan); }

}  // namespace

// 256 samples fit in the first-level cache, 4096 in the second, 65536 in the third, 10 million in
// none.
BENCHMARK(BM_Copy)->Arg(256)->Arg(4096)->Arg(65536)->Arg(10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessSamples)->Arg(256)->Arg(4096)->Arg(65536)->Arg(10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessSamplesScan)->Arg(256)->Arg(4096)->Arg(65536)->Arg(10000000)->Unit(benchmark::kMicrosecond);
