// Stress run of the kill race of the cards' lock (tests/support/kill_race.h): 200 rounds, each
// killing two processes that hold or wait for the lock while three threads open the card. A
// round's time is that of starting the holders, the race and reaping them; any open, reset or
// close that fails ends the run with an error (exit status 1), as a fault that aborts the
// process does.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "support/kill_race.h"

namespace {

constexpr int kRounds = 200;
bool faulted = false;  // the program's exit status says so, for CI

void BM_KillRace(benchmark::State &state) {
    VexaDllInit();
    VexaSimReset();
    VexaSimUseVirtualClock(1);
    std::mt19937 random(24);
    const std::vector<std::string> holder = {"/proc/self/exe"};
    for (auto _ : state) {
        const vexa::test::kill_race::RoundResult round = vexa::test::kill_race::RunRound(holder, 2, 3, random);
        if (!round.faults.empty()) {
            faulted = true;
            state.SkipWithError(round.faults.front().c_str());
            break;
        }
    }
    VexaSimReset();
}
BENCHMARK(BM_KillRace)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    if (vexa::test::kill_race::RunHolderIfAsked()) return 0;  // never returns in a holder
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return faulted ? 1 : 0;
}
