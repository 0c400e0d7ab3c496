// Every file operation of a scan failing in turn: a scan with every output, the raw recording
// and the summary's JSON (one-pass; continuous; and with --no-overwrite while files appear at the
// targets during the run, the outputs then going beside them), run once for every k with the k-th
// write, flush, flush to the disk, close or rename of its files failing (ENOSPC, EIO and EFBIG in
// turn), over earlier files and in an empty folder, until a run meets fewer operations than k.
// After each run, whatever failed:
//   - no temporary file (NAME.XXXXXX.part) is left, except one the summary names as kept;
//   - every target holds what it held before the run, or a whole file (the CSV a header and a row
//     per sample, the point clouds as many points as their headers count, the raw recording 64 +
//     16 n bytes, the picture and the JSON ended), or, for data written as it went, the whole
//     records the summary says it kept; so does a file the summary puts beside its target;
//   - the exit status is non-zero exactly when a fault was injected (or an output went beside);
//   - the summary names each output's fate, and the file is as that fate says;
//   - sampling, motors and laser were switched off and the card closed (the simulated card's
//     requests and registers).
// The runs are in this process, on the simulated card's virtual clock, a few dozen samples each.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "options.h"
#include "road.h"
#include "test_files.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace vexa::scan {
namespace {

namespace fs = std::filesystem;
using tools_test::Read;
using tools_test::Write;

constexpr std::uint64_t kSamples = 40;
constexpr unsigned short kMotorRegister = 3;  // both motors' power, as VexaSetMotorPower writes it
const char kEarlier[] = "earlier\n";
const char *const kTargets[] = {"scan.csv", "scan.ply", "scan.pcd", "scan.svg", "scan.raw", "summary.json"};

// The runs: a scan of kSamples, a continuous scan ended as a signal ends it once it has that
// many, and a scan with --no-overwrite during which a file appears at every target.
enum class Mode { kOnePass, kContinuous, kNoOverwrite };

// Follows a run: ends a continuous one, or puts files at the targets as the run begins.
class Meddler : public Observer {
public:
    Meddler(Mode mode, fs::path dir) : mode_(mode), dir_(std::move(dir)) {}
    void samples(const ProcessedSample *, const SamplePoint *, std::size_t, const Tally &t, bool) override {
        if (mode_ == Mode::kContinuous && t.samples >= kSamples) RequestStop(SIGINT);
        if (mode_ == Mode::kNoOverwrite && !planted_) {
            for (const char *target : kTargets) Write(dir_ / target, kEarlier);
            planted_ = true;
        }
    }

private:
    Mode mode_;
    fs::path dir_;
    bool planted_ = false;
};

struct Requests {
    unsigned laserOn, laserOff, samplingOn, samplingOff, opens;
    static Requests Now() {
        return {VexaSimRequestCount(IOCTL_LASER_ON), VexaSimRequestCount(IOCTL_LASER_OFF),
                VexaSimRequestCount(IOCTL_SET_SAMPLE_EN_BIT), VexaSimRequestCount(IOCTL_SAMPLING_DISABLE),
                VexaSimDeviceOpenCount()};
    }
};

struct Outcome {
    int status = 0;
    std::string out, err;
    faults::Report report;
    Requests before{}, after{};
};

Outcome ScanOnce(const fs::path &dir, Mode mode, std::uint64_t k, int error, const std::string &only = {}) {
    const bool continuous = mode == Mode::kContinuous;
    // The bare card again, with the scanner behind it (a room) on the virtual clock.
    EXPECT_EQ(VexaSimReset(), 1);
    VexaSimUseVirtualClock(1);
    VexaSimSetScene(VEXA_SIM_SCENE_ROOM, 0);
    ResetStop();
    Options o;
    const char *lookup = std::getenv("VEXA_LOOKUP");
    o.lookup = lookup != nullptr ? lookup : "";
    o.out = (dir / "scan").string();
    o.csv = o.ply = o.pcd = o.svg = true;
    o.raw = (dir / "scan.raw").string();
    o.summaryJson = (dir / "summary.json").string();
    o.continuous = continuous;
    o.samples = continuous ? 0 : kSamples;
    o.noOverwrite = mode == Mode::kNoOverwrite;
    o.periodUs = 1000;
    Meddler meddler(mode, dir);
    Outcome r;
    r.before = Requests::Now();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    faults::Arm(k, error, only);
    r.status = Scan(o, "vexa-scan", &meddler);
    r.report = faults::Read();
    faults::Disarm();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.after = Requests::Now();
    return r;
}

// The number after key in a point cloud's header, and the bytes behind the header's last line.
bool CloudWhole(const std::string &bytes, const std::string &key, const std::string &last, std::size_t record) {
    std::size_t end = bytes.find(last), at = bytes.find("\n" + key + " ");
    if (end == std::string::npos || at == std::string::npos || at > end) return false;
    std::uint64_t count = std::stoull(bytes.substr(at + key.size() + 2));
    return bytes.size() - end - last.size() == count * record;
}

std::uint64_t Lines(const std::string &text) {
    std::uint64_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Whether the file at target is a whole file of its kind, written by this run of `samples`
// samples; records: the whole records a cut file says it kept (UINT64_MAX: not cut).
std::string JudgeFile(const std::string &name, const std::string &bytes, std::uint64_t samples,
                      std::uint64_t records) {
    const bool cut = records != UINT64_MAX;
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".csv") {
        if (bytes.empty() || bytes.back() != '\n') return "a CSV that ends in a half row";
        if (Lines(bytes) != (cut ? records : samples) + 1) return "a CSV of " + std::to_string(Lines(bytes)) + " lines";
    } else if (ext == ".ply") {
        if (!CloudWhole(bytes, "element vertex", "end_header\n", 13)) return "a PLY whose count is not its data";
    } else if (ext == ".pcd") {
        if (!CloudWhole(bytes, "POINTS", "DATA binary\n", 16) || !CloudWhole(bytes, "WIDTH", "DATA binary\n", 16))
            return "a PCD whose counts are not its data";
    } else if (ext == ".raw") {
        if (bytes.size() != 64 + 16 * (cut ? records : samples))
            return "a raw recording of " + std::to_string(bytes.size()) + " bytes";
    } else if (ext == ".svg") {
        if (bytes.size() < 7 || bytes.compare(bytes.size() - 7, 7, "</svg>\n") != 0) return "an unended picture";
    } else if (ext == ".json") {
        if (bytes.find("\"samples\": " + std::to_string(samples) + ",") == std::string::npos ||
            bytes.compare(bytes.size() - 2, 2, "}\n") != 0)
            return "an unended summary";
    }
    return {};
}

// What the summary's text says of a target: its line ("wrote", "kept" or "failed:"), with the
// file kept and its records for "kept".
struct Said {
    std::string fate, at;
    std::uint64_t records = UINT64_MAX;
};

Said SaidOf(const std::string &out, const fs::path &target) {
    std::istringstream lines(out);
    const std::string name = target.string();
    for (std::string line; std::getline(lines, line);) {
        std::string word = line.substr(0, line.find(' '));
        if (word != "wrote" && word != "kept" && word != "failed:") continue;
        // The name itself, not the start of a longer one (its temporary file's).
        bool named = false;
        for (std::size_t at = line.find(name); at != std::string::npos && !named; at = line.find(name, at + 1)) {
            std::size_t after = at + name.size();
            named = after == line.size() || line[after] == ' ' || line[after] == ',' || line[after] == ';' ||
                    line[after] == ':';
        }
        if (!named) continue;
        Said said{word, "", UINT64_MAX};
        std::smatch m;
        if (word == "wrote" && std::regex_search(line, m, std::regex("^wrote ([^ ]+) beside "))) said.at = m[1];
        if (word == "kept" && std::regex_search(line, m, std::regex("^kept ([^,]+), cut at its last whole record \\(([0-9]+) ")))
        {
            said.at = m[1];
            said.records = std::stoull(m[2]);
        }
        return said;
    }
    return {};
}

struct FaultTally {
    std::uint64_t runs = 0, injected = 0, violations = 0;
    std::map<std::string, std::uint64_t> byOp, byFate;
};

int Failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The stop path: what was switched on is off again, the card closed.
void JudgeStop(const Outcome &r, const std::string &where) {
    if (r.after.laserOn > r.before.laserOn) {
        EXPECT_GT(r.after.laserOff, r.before.laserOff) << where;
    }
    if (r.after.samplingOn > r.before.samplingOn) {
        EXPECT_GT(r.after.samplingOff, r.before.samplingOff) << where;
    }
    EXPECT_EQ(r.after.opens, r.before.opens) << "the card was left open: " << where;
    unsigned short motors = 1;
    EXPECT_EQ(VexaSimGetRegister(kMotorRegister, &motors), 1);
    EXPECT_EQ(motors, 0) << "motors left on: " << where;
}

// The checks after one run; each violation is a test failure naming the run.
// beside: files appeared at the targets during the run (--no-overwrite), so that no output is
// written at its name and the run fails all the same.
void Judge(const fs::path &dir, const Outcome &r, const std::string &name, bool beside, FaultTally &tally) {
    const std::string where = name + "\n" + r.out + r.err;
    const int before = Failures();
    const bool summarisedAtAll = r.out.find("summary:") != std::string::npos;
    EXPECT_EQ(r.status != 0, r.report.fired || (beside && summarisedAtAll))
        << "exit status " << r.status << ": " << where;
    JudgeStop(r, where);
    std::smatch m;
    std::uint64_t samples = 0;
    const bool summarised = std::regex_search(r.out, m, std::regex("samples +([0-9]+)\n"));
    if (summarised) samples = std::stoull(m[1]);
    std::vector<fs::path> kept;
    for (const char *target : kTargets) {
        const fs::path path = dir / target;
        const bool json = std::string(target) == "summary.json";
        Said said = summarised && !json ? SaidOf(r.out, path) : Said{};
        if (summarised && !json) {
            EXPECT_FALSE(said.fate.empty()) << "the summary does not name " << target << ": " << where;
            ++tally.byFate[said.fate + (!said.at.empty() && said.at != path.string() ? " beside" : "")];
        }
        if (said.fate == "wrote" && !said.at.empty()) {
            EXPECT_TRUE(beside) << where;
            EXPECT_EQ(JudgeFile(target, Read(said.at), samples, UINT64_MAX), "") << said.at << ": " << where;
            EXPECT_EQ(Read(path), kEarlier) << target << " was replaced: " << where;
            continue;
        }
        std::uint64_t records = UINT64_MAX;
        if (said.fate == "kept") {
            kept.push_back(said.at);
            if (said.at != path.string()) {
                EXPECT_EQ(JudgeFile(target, Read(said.at), samples, said.records), "") << said.at << ": " << where;
                EXPECT_EQ(Read(path), kEarlier) << target << " was replaced by a cut file: " << where;
                continue;
            }
            records = said.records;
        }
        const std::string bytes = Read(path);
        if (bytes == kEarlier || !fs::exists(path)) {
            EXPECT_TRUE(said.fate.empty() || said.fate == "failed:")
                << target << " is as before, yet the summary says " << said.fate << ": " << where;
            continue;
        }
        EXPECT_NE(said.fate, "failed:") << target << " failed, yet it was replaced: " << where;
        EXPECT_EQ(JudgeFile(target, bytes, samples, records), "") << target << ": " << where;
    }
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".part") continue;
        bool named = false;
        for (const fs::path &k : kept) named = named || k == e.path();
        EXPECT_TRUE(named) << "left: " << e.path() << ": " << where;
    }
    ++tally.runs;
    if (r.report.fired) {
        ++tally.injected;
        ++tally.byOp[faults::Name(r.report.op)];
    }
    if (Failures() != before) ++tally.violations;
}

// An empty folder, or one with an earlier file at every target.
void Prepare(const fs::path &dir, bool earlier) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (earlier)
        for (const char *target : kTargets) Write(dir / target, kEarlier);
}

const char *Name(Mode mode) {
    return mode == Mode::kOnePass ? "one-pass" : mode == Mode::kContinuous ? "continuous" : "no-overwrite";
}

class OutputFaults : public ::testing::TestWithParam<Mode> {};

TEST_P(OutputFaults, EveryFailingOperationLeavesEachOutputAsBeforeOrWhole) {
    const Mode mode = GetParam();
    const fs::path dir = fs::absolute(tools_test::WorkDir(std::string("faults-") + Name(mode)));
    const int errors[] = {ENOSPC, EIO, EFBIG};
    FaultTally tally;
    Prepare(dir, mode != Mode::kNoOverwrite);
    Outcome clean = ScanOnce(dir, mode, 0, 0);
    ASSERT_EQ(clean.status, mode == Mode::kNoOverwrite ? 1 : 0) << clean.out << clean.err;
    const std::uint64_t operations = clean.report.operations;
    Prepare(dir, mode != Mode::kNoOverwrite);
    clean = ScanOnce(dir, mode, ~std::uint64_t{0}, ENOSPC);
    ASSERT_FALSE(clean.report.fired);
    ASSERT_GT(clean.report.operations, 50u) << "the runs count the file operations";
    for (std::uint64_t i = 2;; ++i) {
        const std::uint64_t k = i / 2;
        // Every k twice: over earlier files, and in an empty folder.
        const bool earlier = k % 2 == 0 && mode != Mode::kNoOverwrite;
        Prepare(dir, earlier);
        const int error = errors[(k / 2) % 3];
        Outcome r = ScanOnce(dir, mode, k, error);
        if (!r.report.fired) {
            ASSERT_GT(k, operations / 2) << "a run stopped meeting faults early";
            break;
        }
        Judge(dir, r,
              "k=" + std::to_string(k) + " (" + faults::Name(r.report.op) + ", " + std::strerror(error) +
                  (earlier ? ", over earlier files)" : ", no earlier files)"),
              mode == Mode::kNoOverwrite, tally);
        if (tally.violations > 5) break;
        ASSERT_LT(k, 10000u);
    }
    std::ostringstream s;
    s << Name(mode) << ": " << tally.runs << " runs, " << tally.injected
      << " faults injected (";
    const char *comma = "";
    for (const auto &[op, n] : tally.byOp) s << std::exchange(comma, ", ") << op << " " << n;
    s << "); the outputs' fates in the summaries: ";
    comma = "";
    for (const auto &[fate, n] : tally.byFate) s << std::exchange(comma, ", ") << fate << " " << n;
    s << "; violations " << tally.violations;
    std::printf("%s\n", s.str().c_str());
    EXPECT_EQ(tally.violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scans, OutputFaults, ::testing::Values(Mode::kOnePass, Mode::kContinuous, Mode::kNoOverwrite),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             return std::string(info.param == Mode::kOnePass      ? "OnePass"
                                                : info.param == Mode::kContinuous ? "Continuous"
                                                                                  : "NoOverwrite");
                         });

// The picture alone fails (its one write, at the end): the CSV, the point clouds and the raw
// recording, complete, are put in place all the same, and the summary says which failed.
TEST(OutputFaultsAlone, OneThatFailsNeverRemovesAnother) {
    const fs::path dir = fs::absolute(tools_test::WorkDir("faults-alone"));
    Prepare(dir, true);
    Outcome r = ScanOnce(dir, Mode::kOnePass, 1, ENOSPC, ".svg");
    ASSERT_TRUE(r.report.fired);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("failed: " + (dir / "scan.svg").string() + " not written: cannot write"), std::string::npos)
        << r.out;
    EXPECT_EQ(Read(dir / "scan.svg"), kEarlier);
    for (const char *target : {"scan.csv", "scan.ply", "scan.pcd", "scan.raw"}) {
        EXPECT_NE(r.out.find("wrote " + (dir / target).string() + " (replaced the earlier file)"), std::string::npos)
            << r.out;
        EXPECT_EQ(JudgeFile(target, Read(dir / target), kSamples, UINT64_MAX), "") << target;
    }
    const std::string json = Read(dir / "summary.json");
    EXPECT_NE(json.find("\"fate\": \"failed\", \"earlier_kept\": true, \"error\": \"cannot write"), std::string::npos)
        << json;
    JudgeStop(r, r.out + r.err);
}

}  // namespace
}  // namespace vexa::scan

#endif
