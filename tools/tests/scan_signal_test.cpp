// vexa-scan interrupted as a user interrupts it: Ctrl-C (SIGINT), SIGTERM, the terminal closing
// (SIGHUP), or any other signal that would end it (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU),
// during the set-up ends it at once and leaves an earlier scan of the same name as it was; during
// the acquisition it writes what was acquired as complete files; a continuous scan ends by them
// with exit status 0. The program runs as a child process; the test waits for its status lines,
// never for a fixed time.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan_child.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tools_test::Child;
using tools_test::Read;
using tools_test::SimClock;
using tools_test::Write;

fs::path WorkDir(const std::string &name) {
    const char *base = std::getenv("VEXA_TEST_WORK");
    fs::path dir = fs::absolute(fs::path(base != nullptr ? base : "tools-test") / name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Lookup() {
    const char *l = std::getenv("VEXA_LOOKUP");
    return l != nullptr ? l : "";
}

bool NoPartFiles(const fs::path &dir) {
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") return false;
    return true;
}

struct SignalCase {
    int signal;
    int status;
    bool terminalGone;  // the child's standard error has no reader when the signal comes
};

// Every signal that would end the program by default ends a run the one way (SIGQUIT and
// SIGXCPU would also dump core, SIGUSR1, SIGUSR2 and SIGALRM end it silently).
const SignalCase kSignals[] = {{SIGINT, 130, false},  {SIGTERM, 143, false}, {SIGHUP, 129, false},
                               {SIGHUP, 129, true},   {SIGQUIT, 131, false}, {SIGUSR1, 128 + SIGUSR1, false},
                               {SIGUSR2, 128 + SIGUSR2, false}, {SIGALRM, 142, false}, {SIGXCPU, 128 + SIGXCPU, false}};

std::string Name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGXCPU: return "SIGXCPU";
    }
    return "?";
}

// A case's name: its signal, and whether the terminal was gone.
std::string CaseLabel(const SignalCase &c) { return Name(c.signal) + (c.terminalGone ? "_TerminalGone" : ""); }
std::string CaseName(const ::testing::TestParamInfo<SignalCase> &info) { return CaseLabel(info.param); }

// The temporary file of a target, while it is written: TARGET.XXXXXX.part.
fs::path TemporaryOf(const fs::path &target) {
    for (const auto &e : fs::directory_iterator(target.parent_path())) {
        std::string name = e.path().filename().string(), stem = target.filename().string() + ".";
        if (name.rfind(stem, 0) == 0 && e.path().extension() == ".part") return e.path();
    }
    return {};
}

class SetupInterrupt : public ::testing::TestWithParam<SignalCase> {};

// The set-up runs on the real clock here (about four seconds, most of it inside the library's
// calibration and sampling set-up): the signal comes while the calibration pauses.
TEST_P(SetupInterrupt, EndsTheRunAtOnceAndLeavesTheEarlierScanUntouched) {
    fs::path dir = WorkDir("setup-" + CaseLabel(GetParam()));
    for (const char *ext : {".csv", ".ply", ".svg", ".raw"}) Write(dir / (std::string("scan") + ext), "earlier\n");
    Child child(dir, {"--samples", "1000", "--lookup", Lookup(), "--out", "scan", "--raw", "scan.raw"});
    ASSERT_TRUE(child.waitFor("calibrating the fine counter ...")) << child.err();
    if (GetParam().terminalGone) child.closeErr();
    child.signal(GetParam().signal);
    EXPECT_EQ(child.finish(), GetParam().status) << child.err();
    if (!GetParam().terminalGone) {
        EXPECT_NE(child.err().find("interrupted during the set-up (calibrating the fine counter): nothing written"),
                  std::string::npos)
            << child.err();
    }
    // The calibration and the sampling set-up had more than three seconds to go.
    EXPECT_LT(child.secondsFromSignalToExit(), 2.0);
    for (const char *ext : {".csv", ".ply", ".svg", ".raw"})
        EXPECT_EQ(Read(dir / (std::string("scan") + ext)), "earlier\n") << ext;
    EXPECT_TRUE(NoPartFiles(dir));
}

INSTANTIATE_TEST_SUITE_P(Signals, SetupInterrupt, ::testing::ValuesIn(kSignals), CaseName);

class AcquisitionInterrupt : public ::testing::TestWithParam<SignalCase> {};

// On the virtual clock the acquisition runs as fast as the conversion goes: the signal comes
// a few thousand samples in, long before the samples asked for are in.
TEST_P(AcquisitionInterrupt, WritesWhatWasAcquiredAsCompleteFiles) {
    fs::path dir = WorkDir("acquisition-" + CaseLabel(GetParam()));
    Write(dir / "scan.csv", "earlier\n");
    Child child(dir,
                {"--samples", "500000000", "--lookup", Lookup(), "--out", "scan", "--raw", "scan.raw", "--summary-json",
                 "summary.json"},
                SimClock::Virtual);
    ASSERT_TRUE(child.waitFor("acquired ")) << child.err();
    // A few thousand samples in, seen by the CSV's temporary file growing.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (fs::file_size(TemporaryOf(dir / "scan.csv"), ec) < 200000 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (GetParam().terminalGone) child.closeErr();
    child.signal(GetParam().signal);
    EXPECT_EQ(child.finish(), GetParam().status) << child.err();
    if (!GetParam().terminalGone) {
        EXPECT_NE(child.err().find("interrupted: sampling, laser and motors are off"), std::string::npos)
            << child.err();
    }
    std::smatch m;
    std::string out = child.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("samples +([0-9]+)"))) << out;
    const std::uint64_t samples = std::stoull(m[1]);
    ASSERT_GT(samples, 0u);
    EXPECT_LT(samples, 500000000u);
    EXPECT_NE(out.find("wrote scan.csv (replaced the earlier file)"), std::string::npos) << out;

    // CSV: the header and one whole row per sample.
    std::string csv = Read(dir / "scan.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n');
    std::istringstream rows(csv);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row,
              "index,angle1_rad,angle2_rad,range_mm,temperature_c,signal,row_selector,status,invalid,time_s,x_mm,y_mm,"
              "z_mm");
    std::uint64_t n = 0;
    const std::regex whole("[0-9]+(,-?[0-9.]+){4}(,[0-9]+){4},[0-9]+\\.[0-9]{6}(,,,|(,-?[0-9]+\\.[0-9]{3}){3})");
    while (std::getline(rows, row)) {
        ASSERT_TRUE(std::regex_match(row, whole)) << row;
        ++n;
    }
    EXPECT_EQ(n, samples);
    // PLY: the vertex count of its header matches the records behind it.
    std::string ply = Read(dir / "scan.ply");
    std::size_t end = ply.find("end_header\n");
    ASSERT_NE(end, std::string::npos);
    const std::string header = ply.substr(0, end);
    ASSERT_TRUE(std::regex_search(header, m, std::regex("element vertex ([0-9]+) *\n")));
    const std::uint64_t vertices = std::stoull(m[1]);
    EXPECT_GT(vertices, 0u);
    EXPECT_LE(vertices, samples);
    EXPECT_EQ(ply.size() - (end + 11), vertices * 13);
    // SVG: whole; raw: header and whole records; JSON: the summary's figures.
    std::string svg = Read(dir / "scan.svg");
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    EXPECT_EQ(fs::file_size(dir / "scan.raw"), 64 + 16 * samples);
    std::string json = Read(dir / "summary.json");
    EXPECT_NE(json.find("\"samples\": " + std::to_string(samples) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"interrupted_by\": \"" + Name(GetParam().signal)), std::string::npos) << json;
    EXPECT_NE(json.find("\"exit_status\": " + std::to_string(GetParam().status)), std::string::npos) << json;
    EXPECT_TRUE(NoPartFiles(dir));
}

INSTANTIATE_TEST_SUITE_P(Signals, AcquisitionInterrupt, ::testing::ValuesIn(kSignals), CaseName);

// The number at the end of the first line of a point cloud's header that begins with key, and
// the bytes after the header's last line.
std::uint64_t CloudCount(const std::string &file, const std::string &key, const std::string &last,
                         std::size_t &bodyBytes) {
    std::size_t end = file.find(last);
    std::size_t at = file.find("\n" + key + " ");
    if (end == std::string::npos || at == std::string::npos || at > end) return 0;
    bodyBytes = file.size() - end - last.size();
    return std::stoull(file.substr(at + key.size() + 2));
}

class ContinuousStop : public ::testing::TestWithParam<SignalCase> {};

// A continuous scan is ended by any of the signals, and that is its normal end: exit status 0,
// the outputs in place. On the virtual clock it takes samples as fast as the conversion goes, so
// that within a second or so it has seen more valid samples than its point clouds keep: they
// hold an evenly thinned set within the bound, the same in the PLY and the PCD file, while the
// raw recording holds every sample.
TEST_P(ContinuousStop, EndsWithExit0AndWritesTheBoundedOutputs) {
    constexpr std::uint64_t kKept = 1000000, kEnough = 1100000;  // kContinuousCloudPoints; samples to wait for
    fs::path dir = WorkDir("continuous-" + CaseLabel(GetParam()));
    Child child(dir,
                {"--continuous", "--lookup", Lookup(), "--format", "ply,pcd,svg", "--out", "cont", "--raw", "cont.raw",
                 "--summary-json", "summary.json"},
                SimClock::Virtual);
    ASSERT_TRUE(child.waitFor("acquired ")) << child.err();
    auto deadline = Clock::now() + std::chrono::seconds(120);
    std::error_code ec;
    while (fs::file_size(TemporaryOf(dir / "cont.raw"), ec) < 64 + 16 * kEnough && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (GetParam().terminalGone) child.closeErr();
    child.signal(GetParam().signal);
    ASSERT_EQ(child.finish(), 0) << child.err();
    if (!GetParam().terminalGone) {
        EXPECT_NE(child.err().find("stopped: sampling, laser and motors are off"), std::string::npos) << child.err();
    }
    std::string out = child.out();
    EXPECT_NE(out.find("summary (stopped):"), std::string::npos) << out;
    std::string json = Read(dir / "summary.json");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"samples\": ([0-9]+),"))) << json;
    const std::uint64_t samples = std::stoull(m[1]);
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"valid\": ([0-9]+),"))) << json;
    const std::uint64_t valid = std::stoull(m[1]);
    EXPECT_GE(samples, kEnough);
    EXPECT_NE(json.find("\"mode\": \"continuous\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"exit_status\": 0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"interrupted_by\": \"" + Name(GetParam().signal)), std::string::npos) << json;

    EXPECT_EQ(fs::file_size(dir / "cont.raw"), 64 + 16 * samples);
    std::size_t plyBytes = 0, pcdBytes = 0;
    const std::uint64_t ply = CloudCount(Read(dir / "cont.ply"), "element vertex", "end_header\n", plyBytes);
    const std::uint64_t pcd = CloudCount(Read(dir / "cont.pcd"), "POINTS", "DATA binary\n", pcdBytes);
    EXPECT_EQ(ply, pcd);
    EXPECT_EQ(plyBytes, 13 * ply);
    EXPECT_EQ(pcdBytes, 16 * pcd);
    ASSERT_GT(valid, kKept) << "the scan saw too few samples to thin";
    EXPECT_LT(ply, kKept);
    EXPECT_GE(ply, kKept / 2) << "a thinned set keeps at least half its bound";
    std::string svg = Read(dir / "cont.svg");
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    EXPECT_TRUE(NoPartFiles(dir));
}

INSTANTIATE_TEST_SUITE_P(Signals, ContinuousStop, ::testing::ValuesIn(kSignals), CaseName);

}  // namespace

#endif
