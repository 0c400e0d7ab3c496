// vexa-scan's outputs at the speed of the disk: a replay of a recording of a million samples of
// the simulated room to the CSV, the PLY and the PCD, against dd writing the same number of bytes
// with an fsync (what the replay's commit does before its renames). Both are whole processes,
// run in turn; the counters give the replay's throughput in MB/s of output, dd's, and the
// replay's time over dd's (the median of the iterations' own ratios: each pair shares the
// machine's state). The target: at most 5.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSamples = 1000000;

// Runs a program with the environment and extra variables; its exit status, or -1. Its
// standard output and error are thrown away.
int Run(const std::vector<std::string> &argv, const std::vector<std::string> &extra) {
    std::vector<std::string> env = extra;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// A scratch folder with the recording, made once by the tool itself on the virtual clock.
struct Scratch {
    fs::path dir, recording;
    std::vector<std::string> env;
    bool ok = false;
    Scratch() {
        dir = fs::temp_directory_path() / ("vexa-outputs-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        recording = dir / "room.raw";
        env = {"VEXA_SIM_VIRTUAL_CLOCK=1", "VEXA_OBJECT_NAMESPACE=outputs_bench_" + std::to_string(getpid())};
        ok = Run({VEXA_SCAN_PROGRAM, "--lookup", VEXA_LOOKUP_FILE, "--samples", std::to_string(kSamples), "--period", "5",
                  "--format", "none", "--raw", recording.string(), "--out", (dir / "x").string()},
                 env) == 0;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_ReplayToCsvPlyPcdAgainstDd(benchmark::State &state) {
    static Scratch scratch;
    if (!scratch.ok) {
        state.SkipWithError("could not record the scan to replay");
        return;
    }
    const fs::path out = scratch.dir / "scan";
    std::vector<double> replays, dds, ratios;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (Run({VEXA_SCAN_PROGRAM, "--replay", scratch.recording.string(), "--lookup", VEXA_LOOKUP_FILE, "--format",
                 "csv,ply,pcd", "--out", out.string()},
                scratch.env) != 0) {
            state.SkipWithError("the replay failed");
            return;
        }
        const double replay = Seconds(start);
        bytes = 0;
        for (const char *e : {".csv", ".ply", ".pcd"}) bytes += fs::file_size(out.string() + e);
        start = Clock::now();
        if (Run({"dd", "if=/dev/zero", "of=" + (scratch.dir / "dd.out").string(), "bs=1M", "count=" + std::to_string(bytes),
                 "iflag=count_bytes", "conv=fsync"},
                {}) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
        const double dd = Seconds(start);
        state.SetIterationTime(replay);
        replays.push_back(replay);
        dds.push_back(dd);
        ratios.push_back(replay / dd);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double mb = static_cast<double>(bytes) / 1e6;
    state.counters["output_MB"] = mb;
    state.counters["replay_MB_per_s"] = mb / median(replays);
    state.counters["dd_MB_per_s"] = mb / median(dds);
    state.counters["replay_over_dd"] = median(ratios);
}
BENCHMARK(BM_ReplayToCsvPlyPcdAgainstDd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
