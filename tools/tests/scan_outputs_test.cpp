// vexa-scan's outputs on a machine the user does not fully control, run as a user runs it (a child
// process on the simulated card's virtual clock): a disk that fills (here a limit on the size of
// the files written, so that writes fail with EFBIG as they would with ENOSPC, and the signal
// such a limit raises by default does not end the program), outputs that are an input reached
// through a link, outputs that are no regular files, a file that appears during a run with
// --no-overwrite, a second signal during the stop, and the summary's JSON alone on the standard
// output.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "scan_child.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Child;
using tools_test::ChildLimits;
using tools_test::Read;
using tools_test::SimClock;
using tools_test::Write;

const char kEarlier[] = "earlier\n";

fs::path Dir(const std::string &name) { return fs::absolute(tools_test::WorkDir("outputs-" + name)); }

std::string Lookup() {
    const char *l = std::getenv("VEXA_LOOKUP");
    return l != nullptr ? l : "";
}

std::vector<std::string> Parts(const fs::path &dir) {
    std::vector<std::string> parts;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") parts.push_back(e.path().filename().string());
    return parts;
}

std::uint64_t Lines(const std::string &text) {
    std::uint64_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::uint64_t SummarySamples(const std::string &out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("samples +([0-9]+)\n")) ? std::stoull(m[1]) : 0;
}

// A run that ends by itself: its exit status (1000 + n for a death by signal n).
int RunToEnd(const fs::path &dir, const std::vector<std::string> &args, std::string &out, std::string &err,
             const ChildLimits &limits = {}) {
    Child child(dir, args, SimClock::Virtual, limits);
    int status = child.finish();
    err = child.err();
    out = limits.stdoutTo.empty() ? child.out() : "";
    return status;
}

// --- A disk that fills --------------------------------------------------------------------------

// The CSV cannot be written whole: it is not committed (no half row in its place), the earlier
// file stays, and the summary says so.
TEST(OutputsOnAFullDisk, AnOutputThatCannotBeWrittenWholeLeavesTheEarlierFile) {
    fs::path dir = Dir("full-csv");
    Write(dir / "scan.csv", kEarlier);
    std::string out, err;
    int status = RunToEnd(dir, {"--samples", "20000", "--format", "csv", "--lookup", Lookup()}, out, err,
                          {200000, {}, {}});
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(out.find("failed: scan.csv not written: cannot write"), std::string::npos) << out;
    EXPECT_NE(out.find("File too large; the earlier file is left as it was"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrote scan.csv"), std::string::npos) << out;
    EXPECT_EQ(Read(dir / "scan.csv"), kEarlier);
    EXPECT_TRUE(Parts(dir).empty());
}

// A point cloud is committed only with as many points as its header counts: here none is.
TEST(OutputsOnAFullDisk, APointCloudIsNeverCommittedWithCountsThatAreNotItsData) {
    fs::path dir = Dir("full-pcd");
    std::string out, err;
    int status = RunToEnd(dir, {"--samples", "200000", "--format", "pcd", "--lookup", Lookup()}, out, err,
                          {1000000, {}, {}});
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(out.find("failed: scan.pcd not written"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "scan.pcd"));
    EXPECT_TRUE(Parts(dir).empty());
}

// A continuous scan's CSV and raw recording are the user's data: when the disk refuses more, the
// run ends, and what they hold is kept, cut at the last whole row, never removed.
TEST(OutputsOnAFullDisk, AContinuousScanKeepsItsDataCutAtTheLastWholeRow) {
    fs::path dir = Dir("full-continuous");
    std::string out, err;
    int status = RunToEnd(
        dir, {"--continuous", "--format", "csv,ply,svg", "--raw", "scan.raw", "--lookup", Lookup()}, out, err,
        {4000000, {}, {}});
    EXPECT_EQ(status, 1) << err;
    const std::uint64_t samples = SummarySamples(out);
    ASSERT_GT(samples, 10000u) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("kept scan.csv, cut at its last whole record \\(([0-9]+) rows\\)")))
        << out;
    const std::uint64_t rows = std::stoull(m[1]);
    const std::string csv = Read(dir / "scan.csv");
    EXPECT_GT(rows, 10000u);
    EXPECT_EQ(Lines(csv), rows + 1);
    EXPECT_EQ(csv.back(), '\n');
    EXPECT_LE(csv.size(), 4000000u);
    // The recording, 16 bytes a sample, had room for all of them.
    EXPECT_NE(out.find("wrote scan.raw\n"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(dir / "scan.raw"), 64 + 16 * samples);
    EXPECT_TRUE(fs::exists(dir / "scan.ply"));
    EXPECT_TRUE(Parts(dir).empty());
}

// The limit's signal (SIGXFSZ) no longer ends the program: the write fails, the acquisition
// stops, everything is switched off, and the outputs are finished each by the rule.
TEST(OutputsOnAFullDisk, TheFileSizeLimitEndsNoRunByItsSignal) {
    fs::path dir = Dir("file-size-limit");
    std::string out, err;
    int status =
        RunToEnd(dir, {"--samples", "20000", "--raw", "scan.raw", "--lookup", Lookup()}, out, err, {512000, {}, {}});
    EXPECT_EQ(status, 1) << "exit " << status << ":\n" << err;
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped: sampling, laser and motors are off"), std::string::npos) << err;
    EXPECT_NE(out.find("summary:"), std::string::npos) << out;
    const std::uint64_t samples = SummarySamples(out);
    ASSERT_GT(samples, 0u);
    EXPECT_EQ(fs::file_size(dir / "scan.raw"), 64 + 16 * samples);
    EXPECT_TRUE(Parts(dir).empty());
}

// A disk that really fills: a small tmpfs of its own (root only, where the system lets this
// process mount one), which also gives the short writes a full disk gives.
class SmallDisk {
public:
    SmallDisk(const fs::path &dir, const char *size) : dir_(dir) {
        std::string options = std::string("size=") + size;
        mounted_ = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST(OutputsOnAFullDisk, AFullFileSystemLeavesEarlierFilesAndKeepsTheDataWrittenAsItWent) {
    fs::path dir = Dir("tmpfs");
    SmallDisk disk(dir, "4m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs takes root";
    Write(dir / "scan.csv", kEarlier);
    // stdout.txt lies on the small disk too: the summary's text goes to a file beside it.
    const std::string text = (dir.parent_path() / "tmpfs-stdout.txt").string();
    std::string out, err;
    EXPECT_EQ(RunToEnd(dir, {"--samples", "200000", "--format", "csv", "--lookup", Lookup()}, out, err,
                       {0, text, {}}),
              1)
        << err;
    out = Read(text);
    EXPECT_NE(out.find("failed: scan.csv not written: cannot write"), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device; the earlier file is left as it was"), std::string::npos) << out;
    EXPECT_EQ(Read(dir / "scan.csv"), kEarlier);
    EXPECT_TRUE(Parts(dir).empty());

    fs::remove(dir / "scan.csv");
    fs::remove(text);
    EXPECT_EQ(RunToEnd(dir, {"--continuous", "--format", "csv,ply,svg", "--raw", "scan.raw", "--lookup", Lookup()},
                       out, err, {0, text, {}}),
              1)
        << err;
    out = Read(text);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("kept scan.csv, cut at its last whole record \\(([0-9]+) rows\\)")))
        << out;
    const std::string csv = Read(dir / "scan.csv");
    EXPECT_EQ(Lines(csv), std::stoull(m[1]) + 1);
    EXPECT_GT(Lines(csv), 1000u);
    EXPECT_EQ(csv.back(), '\n');
    const std::uintmax_t raw = fs::file_size(dir / "scan.raw");
    EXPECT_EQ((raw - 64) % 16, 0u);
    EXPECT_GT(raw, 64u + 16u * 1000u);
    EXPECT_TRUE(Parts(dir).empty());
}

// --- Targets that are inputs, or no regular files -------------------------------------------------

// Each refusal comes before the set-up: no card opened, the file left as it was.
void ExpectRefused(const fs::path &dir, const std::vector<std::string> &args, const std::string &why,
                   const ChildLimits &limits = {}) {
    std::string out, err;
    EXPECT_EQ(RunToEnd(dir, args, out, err, limits), 1) << err;
    EXPECT_NE(err.find("could not check the outputs"), std::string::npos) << err;
    EXPECT_NE(err.find(why), std::string::npos) << err;
    EXPECT_EQ(err.find("opening the card"), std::string::npos) << err;
}

TEST(OutputTargets, AnInputReachedThroughALinkIsNeverAnOutput) {
    fs::path dir = Dir("inputs");
    std::string out, err;
    ASSERT_EQ(RunToEnd(dir, {"--samples", "100", "--raw", "real.raw", "--format", "none", "--lookup", Lookup()}, out,
                       err),
              0)
        << err;
    const std::string recording = Read(dir / "real.raw");
    ASSERT_EQ(recording.size(), 64u + 1600u);
    fs::create_symlink("real.raw", dir / "link.raw");
    ExpectRefused(dir, {"--replay", "link.raw", "--format", "none", "--summary-json", "real.raw", "--lookup", Lookup()},
                  "also an input");
    EXPECT_EQ(Read(dir / "real.raw"), recording);

    fs::copy_file(Lookup(), dir / "L.csv");
    fs::create_symlink("L.csv", dir / "cal.lut");
    ExpectRefused(dir, {"--samples", "100", "--lookup", "cal.lut", "--out", "L", "--format", "csv"}, "also an input");
    EXPECT_EQ(Read(dir / "L.csv"), Read(Lookup()));

    // The simulator's configuration, which the library reads at load.
    Write(dir / "sim.json", "{}\n");
    fs::create_symlink("sim.json", dir / "config-link.json");
    ExpectRefused(dir, {"--samples", "100", "--format", "none", "--summary-json", "sim.json", "--lookup", Lookup()},
                  "also an input", {0, {}, {{"VEXA_SIM_CONFIG", (dir / "config-link.json").string()}}});
    EXPECT_EQ(Read(dir / "sim.json"), "{}\n");
}

TEST(OutputTargets, OutputsAreRegularFiles) {
    fs::path dir = Dir("not-regular");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ExpectRefused(dir, {"--samples", "100", "--format", "none", "--summary-json", "fifo", "--lookup", Lookup()},
                  "not a regular file");
    // A link to a device: the user meant the device, and the output would replace the link.
    fs::create_symlink("/dev/null", dir / "null.json");
    ExpectRefused(dir, {"--samples", "100", "--format", "none", "--summary-json", "null.json", "--lookup", Lookup()},
                  "not a regular file");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "null.json"));
    if (geteuid() != 0) GTEST_SKIP() << "a device node of one's own takes root";
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ExpectRefused(dir, {"--samples", "100", "--format", "none", "--raw", "null", "--lookup", Lookup()},
                  "not a regular file");
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
}

TEST(OutputTargets, AFifoAtAPrefixsTargetIsRefused) {
    fs::path dir = Dir("fifo-target");
    ASSERT_EQ(mkfifo((dir / "scan.csv").c_str(), 0600), 0);
    ExpectRefused(dir, {"--samples", "100", "--format", "csv", "--lookup", Lookup()}, "not a regular file");
    EXPECT_TRUE(fs::is_fifo(dir / "scan.csv"));
}

// --- --no-overwrite at the end of a run -----------------------------------------------------------

// A file that appears at a target while a continuous scan runs stays; the new output is kept
// beside it, and the summary says where.
TEST(NoOverwrite, AFileThatAppearsDuringTheRunStays) {
    fs::path dir = Dir("no-overwrite");
    Child child(dir,
                {"--continuous", "--no-overwrite", "--format", "csv", "--raw", "scan.raw", "--lookup", Lookup()},
                SimClock::Virtual);
    ASSERT_TRUE(child.waitFor("acquired ")) << child.err();
    Write(dir / "scan.csv", "theirs\n");
    Write(dir / "scan.raw", "theirs\n");
    child.signal(SIGINT);
    EXPECT_EQ(child.finish(), 1) << child.err();
    const std::string out = child.out();
    EXPECT_EQ(Read(dir / "scan.csv"), "theirs\n");
    EXPECT_EQ(Read(dir / "scan.raw"), "theirs\n");
    EXPECT_NE(out.find("wrote scan-1.csv beside scan.csv: scan.csv appeared during the run"), std::string::npos)
        << out;
    EXPECT_NE(out.find("wrote scan-1.raw beside scan.raw"), std::string::npos) << out;
    const std::uint64_t samples = SummarySamples(out);
    EXPECT_EQ(Lines(Read(dir / "scan-1.csv")), samples + 1);
    EXPECT_EQ(fs::file_size(dir / "scan-1.raw"), 64 + 16 * samples);
    EXPECT_TRUE(Parts(dir).empty());
}

// --- A second signal ------------------------------------------------------------------------------

// A second signal while the first one's stop finishes the files ends the program at once, once
// everything is switched off: the recording written as it went is kept to its last whole record
// (beside the earlier one, which a cut file never replaces), the files that were to be written
// whole at the end are not, and no temporary file is left.
TEST(SecondSignal, DuringTheStopLeavesNoTemporaryFile) {
    fs::path dir = Dir("second-signal");
    Write(dir / "scan.raw", kEarlier);
    Child child(dir,
                {"--continuous", "--format", "ply,pcd,svg", "--raw", "scan.raw", "--lookup", Lookup()},
                SimClock::Virtual);
    ASSERT_TRUE(child.waitFor("acquired ")) << child.err();
    // Enough points that their clouds take a while to write.
    const auto deadline = tools_test::Clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    auto temporary = [&] {
        for (const std::string &p : Parts(dir))
            if (p.rfind("scan.raw.", 0) == 0) return dir / p;
        return fs::path();
    };
    while (fs::file_size(temporary(), ec) < 64 + 16 * 1500000 && tools_test::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    child.signal(SIGINT);
    ASSERT_TRUE(child.waitFor("stopped: sampling, laser and motors are off")) << child.err();
    child.signal(SIGTERM);
    const int status = child.finish();
    ASSERT_TRUE(status == 0 || status == 130) << status << child.err();
    std::printf("the second signal %s\n", status == 130 ? "came during the stop" : "came after the end");
    EXPECT_TRUE(Parts(dir).empty()) << child.err();
    if (status == 130) {
        EXPECT_NE(child.err().find("stopped at once by a second signal"), std::string::npos) << child.err();
    }
    // Cut short before its commit, the recording is kept beside the earlier one; committed, it
    // replaced it whole. The clouds and the picture are whole or not there.
    const bool beside = fs::exists(dir / "scan-1.raw");
    EXPECT_TRUE(!beside || status == 130);
    if (beside) {
        EXPECT_EQ(Read(dir / "scan.raw"), kEarlier);
    }
    const std::uintmax_t raw = fs::file_size(beside ? dir / "scan-1.raw" : dir / "scan.raw", ec);
    EXPECT_EQ((raw - 64) % 16, 0u);
    EXPECT_GT(raw, 64u + 16u * 1000000u);
    for (const auto &[name, key, last, record] :
         {std::tuple<const char *, const char *, const char *, std::size_t>{"scan.ply", "element vertex", "end_header\n", 13},
          {"scan.pcd", "POINTS", "DATA binary\n", 16}}) {
        if (!fs::exists(dir / name)) continue;
        const std::string bytes = Read(dir / name);
        std::size_t end = bytes.find(last), at = bytes.find(std::string("\n") + key + " ");
        ASSERT_TRUE(end != std::string::npos && at != std::string::npos) << name;
        EXPECT_EQ(bytes.size() - end - std::strlen(last), std::stoull(bytes.substr(at + std::strlen(key) + 2)) * record)
            << name;
    }
    if (fs::exists(dir / "scan.svg")) {
        const std::string svg = Read(dir / "scan.svg");
        EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    }
}

// --- The summary's JSON on the standard output ----------------------------------------------------

// A recording whose fine counts lie beyond the period: the library reports each such sample with
// a line of its own on both standard streams. With --summary-json - the standard output holds the
// JSON alone; a JSON that cannot be written is a failure.
TEST(SummaryJson, OnTheStandardOutputAloneAndItsFailedWriteAFailure) {
    fs::path dir = Dir("json-stdout");
    std::string out, err;
    ASSERT_EQ(RunToEnd(dir, {"--samples", "50", "--raw", "scan.raw", "--format", "none", "--lookup", Lookup()}, out,
                       err),
              0)
        << err;
    std::string bytes = Read(dir / "scan.raw");
    for (std::size_t at = 64; at + 16 <= bytes.size(); at += 16) {
        // A fine count (the time word's low 13 bits, signed) of 1000, beyond 4.5 quarters of the
        // cal value 800.
        bytes[at + 12] = static_cast<char>(0xE8);
        bytes[at + 13] = static_cast<char>((static_cast<unsigned char>(bytes[at + 13]) & 0xE0) | 0x03);
    }
    Write(dir / "damaged.raw", bytes);
    const std::vector<std::string> replay = {"--replay", "damaged.raw", "--format", "none", "--summary-json", "-",
                                             "--lookup", Lookup()};
    ASSERT_EQ(RunToEnd(dir, replay, out, err), 0) << err;
    EXPECT_NE(err.find("*** Not valid 5 ***"), std::string::npos) << "the damage does not show:\n" << err;
    EXPECT_TRUE(std::regex_match(out, std::regex("\\{\n(  \"[a-z_]+\": [^\n]*\n)+\\}\n"))) << out;
    EXPECT_NE(out.find("\"samples\": 50,"), std::string::npos) << out;
    EXPECT_EQ(RunToEnd(dir, replay, out, err, {0, "/dev/full", {}}), 1) << err;
    EXPECT_NE(err.find("could not write the summary: cannot write to the standard output: No space left on device"),
              std::string::npos)
        << err;
}

// The reader of the standard output gone: the program is not ended by the pipe's signal, it
// finishes its outputs, and a JSON it could not write is a failure.
TEST(SummaryJson, AStandardOutputWithoutAReaderEndsNoRun) {
    fs::path dir = Dir("json-pipe");
    ChildLimits gone;
    gone.stdoutReaderGone = true;
    std::string out, err;
    EXPECT_EQ(RunToEnd(dir, {"--samples", "100", "--format", "csv", "--summary-json", "-", "--lookup", Lookup()}, out,
                       err, gone),
              1)
        << err;
    EXPECT_NE(err.find("could not write the summary: cannot write to the standard output: Broken pipe"),
              std::string::npos)
        << err;
    EXPECT_EQ(Lines(Read(dir / "scan.csv")), 101u);
    fs::remove(dir / "scan.csv");
    EXPECT_EQ(RunToEnd(dir, {"--samples", "100", "--format", "csv", "--lookup", Lookup()}, out, err, gone), 0) << err;
    EXPECT_EQ(Lines(Read(dir / "scan.csv")), 101u);
    EXPECT_TRUE(Parts(dir).empty());
}

}  // namespace

#endif
