// vexa-scan's parts on their own: the lookup check's verdict and message for each way a lookup
// file can be incomplete, the outputs' way into place, and the picture's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "files.h"
#include "lookup_check.h"
#include "outputs.h"
#include "test_files.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace vexa::scan {
namespace {

namespace fs = std::filesystem;

using tools_test::Read;
using tools_test::WorkDir;
using tools_test::Write;

// A complete lookup file of three bins: bin line, temperatures, coefficients on a line each,
// then a row per line, then the offset.
std::string Lookup(const std::string &offset = "1.5", const std::string &lineEnd = "\n") {
    std::string s = "100 200 300" + lineEnd + "30 30 30" + lineEnd + "0 1 0 0 0 0 0 0 0" + lineEnd;
    for (int row = 0; row < 256; ++row) s += "10 20 30" + lineEnd;
    return s + offset + lineEnd;
}

struct LookupCase {
    const char *name;
    std::string text;
    bool ok;            // complete and numeric
    const char *words;  // in the message; for a complete file, in what is implausible (none if empty)
};

// Row `row` of the fixture (its line is row + 4) replaced.
std::string WithRow(int row, const std::string &values) {
    std::string s = Lookup();
    std::size_t at = 0;
    for (int line = 0; line < row + 3; ++line) at = s.find('\n', at) + 1;
    return s.replace(at, s.find('\n', at) - at, values);
}

TEST(LookupCheck, RefusesEveryIncompleteOrNonNumericFileWithWhereItStops) {
    const std::string full = Lookup();
    const std::size_t rows = full.find("10 20 30");
    const LookupCase cases[] = {
        {"complete", full, true, ""},
        {"CR LF line ends", Lookup("1.5", "\r\n"), true, ""},
        {"offset 20", Lookup("20"), true, ""},
        {"offset -20", Lookup("-2e1"), true, ""},
        {"text after the offset", full + "whatever follows\n", true, ""},
        {"no line end after the offset", full.substr(0, full.size() - 1), true,
         "ends within its last value '1.5' (line 260)"},
        {"offset cut short", full.substr(0, full.size() - 2), true, "ends within its last value '1.' (line 260)"},
        {"reversed bin line", "300 200 100" + full.substr(full.find('\n')), true,
         "the bin line (line 1): the range of bin 2, 200, is not above that of bin 1, 300"},
        {"a row falling", WithRow(5, "10 30 20"), true,
         "row 5 of the uncorrected ranges (line 9): the range of bin 3, 20, is not above that of bin 2, 30"},
        {"a row of equal ranges", WithRow(255, "20 20 30"), true, "row 255 of the uncorrected ranges (line 259)"},
        {"a row of zeros", WithRow(0, "0 0 0"), true, "row 0 of the uncorrected ranges (line 4) holds zeros only"},
        {"bin line and temperatures swapped", "30 30 30\n100 200 300" + full.substr(full.find("\n0 1 0")), true,
         "the bin line (line 1): the range of bin 2, 30, is not above that of bin 1, 30"},
        {"empty", "", false, "it is empty"},
        {"white space only", " \n\t\n", false, "it is empty"},
        {"bin line only", "100 200 300\n", false, "it ends at line 2 in the bin temperatures (bin 1 of 3)"},
        {"in the coefficients", full.substr(0, full.find("0 0 0 0")), false,
         "in the temperature coefficients (c2 of c0 to c8)"},
        {"in the rows", full.substr(0, rows + 17 * 9 + 6), false,
         "in the uncorrected ranges (row 17 of 0 to 255, bin 3"},
        {"no offset", Lookup(""), false, "before the sample-rate offset"},
        {"offset 20.5", Lookup("20.5"), false, "its last value 20.5 (line 260) is no sample-rate offset"},
        {"a word", "100 200 300\n30 oops 30\n", false,
         "line 2: 'oops' is not a number (in the bin temperatures (bin 2"},
        {"number and word", "100 200 300\n30 12abc 30\n", false, "'12abc' is not a number"},
        {"nan", "100 nan 300\n", false, "'nan' is not a number (in the bin line)"},
        {"inf", "100 200 300\n30 inf\n", false, "'inf' is not a number"},
        {"beyond a double", "100 200 1e999\n", false, "'1e999' is not a number"},
        // The tables' values are read as the library holds them, single precision: the library
        // refuses a file with a value beyond a float, and holds these three ranges as one.
        {"beyond a float", WithRow(3, "10 20 1e39"), false,
         "line 7: '1e39' is not a number (in the uncorrected ranges (row 3 of 0 to 255, bin 3 of 3)): too large"},
        {"ranges equal as floats", WithRow(3, "16777216 16777217 16777218"), true,
         "row 3 of the uncorrected ranges (line 7): the range of bin 2, 16777216, is not above that of bin 1, "
         "16777216"},
        {"a range shown as the file writes it", WithRow(3, "10 4233.0894 2250"), true,
         "the range of bin 3, 2250, is not above that of bin 2, 4233.0894"},
        {"a long word, cut", "100 200 300\n30 1234567890123456789012345678901234567890x\n", false,
         "line 2: '123456789012345678901234...' is not a number (in the bin temperatures (bin 2 of 3))"},
        {"a number run into the next", "100 200 300\n30 1.5.5 30\n", false, "line 2: '1.5.5' is not a number"},
        {"binary", std::string("\x01\xff\x7f", 3), false,
         "line 1: '\\x01\\xFF\\x7F' is not a number (in the bin line)"},
        {"64 bins",
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += std::to_string(100 * (i + 1)) + " ";
             return s + "\n";
         }(),
         false, "holds more than 63 values"},
        // A tab before the line end lets the bin line run on into the temperatures: six bins,
        // and the file then ends far too early.
        {"tab before the line end", "100 200 300\t\n30 30 30\n", false, "a file of 6 bins"},
    };
    fs::path dir = WorkDir("lookup");
    // The library reads each file in the check's order of sections: what the check takes loads
    // (the library loads some files the check refuses, an incomplete one, as far as they go).
    VexaDllInit();
    const std::int32_t card = VexaOpen(0, nullptr);
    ASSERT_GE(card, 0);
    for (const LookupCase &c : cases) {
        fs::path p = dir / "case.lut";
        Write(p, c.text);
        LookupFacts facts;
        std::string error;
        bool ok = CheckLookupFile(p.string(), facts, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(VexaLoadCalibrationData(static_cast<std::uint32_t>(card), p.string().c_str()), 1) << c.name;
        }
        if (c.ok) {
            EXPECT_EQ(facts.bins, 3) << c.name;
            if (*c.words == '\0') {
                EXPECT_EQ(facts.implausible, "") << c.name;
            } else {
                EXPECT_NE(facts.implausible.find(c.words), std::string::npos) << c.name << ": " << facts.implausible;
            }
        } else {
            EXPECT_NE(error.find(c.words), std::string::npos) << c.name << ": " << error;
        }
    }
    EXPECT_EQ(VexaClose(static_cast<std::uint32_t>(card)), 1);
}

// What is no regular file is refused at once, as the library refuses it, rather than read: a
// folder, and (POSIX) a FIFO without a writer, whose opening would wait for one.
TEST(LookupCheck, RefusesWhatIsNoRegularFile) {
    fs::path dir = WorkDir("lookup-not-a-file");
    std::vector<fs::path> paths = {dir};
#if !defined(_WIN32)
    const fs::path fifo = dir / "fifo.lut";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const fs::path &p : paths) {
        LookupFacts facts;
        std::string error;
        EXPECT_FALSE(CheckLookupFile(p.string(), facts, error)) << p;
        EXPECT_EQ(error, "cannot read it: check the path given to --lookup") << p;
    }
}

// The simulated sensor's lookup file as the simulator writes it: the check takes it, without a
// word, and the library loads it.
TEST(LookupCheck, AcceptsTheSimulatorsFileAndTheLibraryLoadsIt) {
    const fs::path p = WorkDir("lookup-sim") / "written.lut";
    ASSERT_EQ(VexaSimWriteLookupFile(p.string().c_str()), 1);
    LookupFacts facts;
    std::string error;
    ASSERT_TRUE(CheckLookupFile(p.string(), facts, error)) << error;
    EXPECT_EQ(facts.implausible, "");
    EXPECT_EQ(facts.bins, 63);
    VexaDllInit();
    const std::int32_t card = VexaOpen(0, nullptr);
    ASSERT_GE(card, 0);
    EXPECT_EQ(VexaLoadCalibrationData(static_cast<std::uint32_t>(card), p.string().c_str()), 1);
    EXPECT_EQ(VexaClose(static_cast<std::uint32_t>(card)), 1);
}

TEST(LookupCheck, AcceptsTheShippedFile) {
    const char *shipped = std::getenv("VEXA_LOOKUP");
    if (shipped == nullptr) GTEST_SKIP() << "VEXA_LOOKUP not set";
    LookupFacts facts;
    std::string error;
    ASSERT_TRUE(CheckLookupFile(shipped, facts, error)) << error;
    EXPECT_EQ(facts.implausible, "");
    EXPECT_EQ(facts.bins, 63);
    EXPECT_GE(facts.sampleRateOffset, -20);
    EXPECT_LE(facts.sampleRateOffset, 20);
}

TEST(OutputFile, ReplacesTheTargetOnlyWhenCommitted) {
    fs::path dir = WorkDir("output-file");
    const std::string target = (dir / "scan.csv").string();
    Write(target, "earlier\n");
    std::string temporary;
    {
        OutputFile f;
        std::string error;
        ASSERT_TRUE(f.open(target, error)) << error;
        ASSERT_TRUE(f.write("later\n"));
        temporary = f.temporary();
        EXPECT_TRUE(fs::exists(temporary));
        EXPECT_EQ(fs::path(temporary).parent_path(), dir);
        EXPECT_EQ(Read(target), "earlier\n");
        // Destroyed uncommitted: the temporary file goes, the target stays.
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(Read(target), "earlier\n");
    OutputFile f;
    std::string error;
    ASSERT_TRUE(f.open(target, error)) << error;
    temporary = f.temporary();
    ASSERT_TRUE(f.write("later\n"));
    const OutputFate fate = f.commit();
    ASSERT_EQ(fate.kind, OutputFate::kWritten) << fate.why;
    EXPECT_TRUE(fate.replaced);
    EXPECT_EQ(Read(target), "later\n");
    EXPECT_FALSE(fs::exists(temporary));
}

#if !defined(_WIN32)
// What someone else may have put where the tools write: a link to a file of theirs, or a file,
// at the target, at the target's old temporary name (TARGET.part) and at a name the temporary
// file could take. None of them is ever written through or truncated; a link at the target is
// replaced by the new file, not followed.
TEST(OutputFile, NeverWritesThroughAPlantedName) {
    fs::path dir = WorkDir("planted");
    const fs::path victim = dir / "victim.txt";
    struct Plant {
        const char *name;
        bool link;  // a symbolic link to the victim, else a file of its own
    };
    const Plant plants[] = {{"scan.csv", true},
                            {"scan.csv.part", true},
                            {"scan.ply", false},
                            {"scan.ply.part", false},
                            {"scan.svg.part", true}};
    for (const Plant &p : plants) {
        Write(victim, "the victim's\n");
        fs::path at = dir / p.name;
        fs::remove(at);
        if (p.link)
            fs::create_symlink(victim, at);
        else
            Write(at, "planted\n");
    }
    for (const char *target : {"scan.csv", "scan.ply", "scan.svg"}) {
        OutputFile f;
        std::string error;
        ASSERT_TRUE(f.open((dir / target).string(), error)) << error;
        EXPECT_FALSE(fs::is_symlink(f.temporary()));
        ASSERT_TRUE(f.write("new\n"));
        const OutputFate fate = f.commit();
        ASSERT_EQ(fate.kind, OutputFate::kWritten) << fate.why;
        EXPECT_FALSE(fs::is_symlink(dir / target)) << target;
        EXPECT_EQ(Read(dir / target), "new\n") << target;
    }
    EXPECT_EQ(Read(victim), "the victim's\n");
    EXPECT_TRUE(fs::is_symlink(dir / "scan.csv.part"));
    EXPECT_EQ(Read(dir / "scan.ply.part"), "planted\n");

    // The one way the temporary file is made refuses every name that is taken, link or not,
    // dangling or not.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char *name : {"scan.csv.part", "scan.ply.part", "dangling"}) {
        bool taken = false;
        EXPECT_EQ(CreateNew((dir / name).string(), taken), nullptr) << name;
        EXPECT_TRUE(taken) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(Read(victim), "the victim's\n");

    // A writer that opens its file by name (the lookup-file generator's) gets a fresh folder.
    bool replaced = false;
    std::string error, given;
    ASSERT_TRUE(WriteByName((dir / "scan.csv").string(),
                            [&](const std::string &path) {
                                given = path;
                                Write(path, "by name\n");
                                return true;
                            },
                            replaced, error))
        << error;
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Read(dir / "scan.csv"), "by name\n");
    EXPECT_FALSE(fs::exists(fs::path(given).parent_path()));
    EXPECT_EQ(Read(victim), "the victim's\n");
}

// Links planted at the targets (all to one victim, one to an input) are names of their own: the
// outputs replace them, so the check finds no target named twice and no target that is an input;
// one file under two spellings (through a linked folder) is still one target.
TEST(OutputFile, LinksAtTheTargetsAreNotTheFilesTheyPointTo) {
    fs::path dir = WorkDir("linked-targets");
    Write(dir / "victim.txt", "the victim's\n");
    Write(dir / "input.lut", "1\n");
    for (const char *name : {"scan.csv", "scan.ply"}) fs::create_symlink(dir / "victim.txt", dir / name);
    fs::create_symlink(dir / "input.lut", dir / "scan.svg");
    std::string error;
    EXPECT_TRUE(CheckTargets({(dir / "scan.csv").string(), (dir / "scan.ply").string(), (dir / "scan.svg").string()},
                             {(dir / "input.lut").string()}, false, error))
        << error;
    fs::create_directory_symlink(dir, dir / "same");
    Write(dir / "there.csv", "x");
    EXPECT_FALSE(CheckTargets({(dir / "there.csv").string(), (dir / "same" / "there.csv").string()}, {}, false, error));
    EXPECT_NE(error.find("named for two outputs"), std::string::npos) << error;
    EXPECT_FALSE(CheckTargets({(dir / "same" / "input.lut").string()}, {(dir / "input.lut").string()}, false, error));
    EXPECT_NE(error.find("also an input"), std::string::npos) << error;
    EXPECT_EQ(Read(dir / "victim.txt"), "the victim's\n");
}

// An input is the file the program reads, its links followed: a target that is that file under
// its own name, or under a hard link, is refused; so are names of one file given to two outputs,
// and a target that leads to a device.
TEST(OutputFile, TargetsAreNeverAnInputsFileOrADevice) {
    fs::path dir = WorkDir("input-files");
    Write(dir / "real.raw", "recording");
    fs::create_symlink("real.raw", dir / "link.raw");
    std::string error;
    EXPECT_FALSE(CheckTargets({(dir / "real.raw").string()}, {(dir / "link.raw").string()}, false, error));
    EXPECT_NE(error.find("also an input"), std::string::npos) << error;
    fs::create_hard_link(dir / "real.raw", dir / "hard.raw");
    EXPECT_FALSE(CheckTargets({(dir / "hard.raw").string()}, {(dir / "link.raw").string()}, false, error));
    EXPECT_NE(error.find("also an input"), std::string::npos) << error;
    EXPECT_FALSE(CheckTargets({(dir / "real.raw").string(), (dir / "hard.raw").string()}, {}, false, error));
    EXPECT_NE(error.find("named for two outputs"), std::string::npos) << error;
    EXPECT_EQ(Read(dir / "real.raw"), "recording");
    for (const char *device : {"/dev/null", "/dev/zero"}) {
        EXPECT_FALSE(CheckTargets({device}, {}, false, error)) << device;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    fs::create_symlink("/dev/null", dir / "null.csv");
    EXPECT_FALSE(CheckTargets({(dir / "null.csv").string()}, {}, false, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "null.csv"));
    EXPECT_TRUE(CheckTargets({(dir / "new.csv").string()}, {(dir / "link.raw").string()}, false, error)) << error;
}

// The temporary file, and so the output, has the mode the umask gives a new file.
TEST(OutputFile, TakesItsModeFromTheUmask) {
    fs::path dir = WorkDir("umask");
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        mode_t before = umask(mask);
        OutputFile f;
        std::string error;
        bool opened = f.open((dir / "scan.csv").string(), error);
        umask(before);
        ASSERT_TRUE(opened) << error;
        ASSERT_EQ(f.commit().kind, OutputFate::kWritten);
        struct stat st {};
        ASSERT_EQ(stat((dir / "scan.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}
#endif

// The one way a temporary file is made (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW on Windows)
// refuses a name where a file stands, leaving the file as it was, on every platform.
TEST(OutputFile, ANewFileIsNeverMadeWhereAFileStands) {
    fs::path dir = WorkDir("create-new");
    Write(dir / "scan.csv.part", "planted\n");
    bool taken = false;
    EXPECT_EQ(CreateNew((dir / "scan.csv.part").string(), taken), nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(Read(dir / "scan.csv.part"), "planted\n");
    std::FILE *made = CreateNew((dir / "fresh.part").string(), taken);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(taken);
    std::fclose(made);
}

TEST(OutputFile, TargetsAreCheckedBeforeAnythingIsAcquired) {
    fs::path dir = WorkDir("targets");
    fs::create_directories(dir / "folder.csv");
    Write(dir / "there.csv", "x");
    std::string error;
    EXPECT_TRUE(CheckTargets({(dir / "new.csv").string(), (dir / "there.csv").string()}, {}, false, error)) << error;
    EXPECT_FALSE(fs::exists(dir / "new.csv"));
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();
    EXPECT_FALSE(CheckTargets({(dir / "there.csv").string()}, {}, true, error));
    EXPECT_NE(error.find("--no-overwrite"), std::string::npos) << error;
    EXPECT_FALSE(CheckTargets({(dir / "folder.csv").string()}, {}, false, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    EXPECT_FALSE(CheckTargets({(dir / "no" / "x.csv").string()}, {}, false, error));
    EXPECT_NE(error.find("writable"), std::string::npos) << error;
    EXPECT_FALSE(CheckTargets({(dir / "a.csv").string()}, {(dir / "a.csv").string()}, false, error));
    EXPECT_NE(error.find("also an input"), std::string::npos) << error;
}

// --- The picture --------------------------------------------------------------------------------

ProcessedSample Sample(double azimuth, double elevation, double rangeMm) {
    // The braces set every field to zero, so a field not assigned here has a known value. Angles
    // are in radians and the range is in millimetres.
    ProcessedSample s{};
    s.angle1 = azimuth;
    s.angle2 = elevation;
    s.range = rangeMm;
    s.temperature = 24;
    s.signal = 100;
    return s;
}

double Attr(const std::string &element, const std::string &name, double fallback = 0) {
    // The space in front keeps "width" from matching inside "stroke-width". The 3 added below
    // covers that space, the equals sign and the opening quote; strtod then stops at the closing
    // quote.
    std::size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return fallback;
    return std::strtod(element.c_str() + at + name.size() + 3, nullptr);
}

struct Picture {
    double width = 0, height = 0;
    std::vector<std::string> rects, lines, circles;
    std::vector<std::pair<std::string, std::string>> texts;  // element, content
};

// The picture's elements, each as the text of its start tag (plain scanning: the picture is
// tens of thousands of elements).
Picture Parse(const std::string &svg) {
    Picture p;
    // The search resumes one character after each '<', so nested elements are found as well, in
    // the order of the text. A tag that is never closed ends the scan.
    for (std::size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
        std::size_t end = svg.find('>', at);
        if (end == std::string::npos) break;
        std::string e = svg.substr(at, end - at + 1);
        // For an end tag such as "</svg>" the first of these characters is the slash at position
        // 1, so the name is empty and the tag is passed over.
        std::string name = e.substr(1, e.find_first_of(" />") - 1);
        if (name == "svg") {
            p.width = Attr(e, "width");
            p.height = Attr(e, "height");
        } else if (name == "rect") {
            p.rects.push_back(e);
        } else if (name == "line") {
            p.lines.push_back(e);
        } else if (name == "circle") {
            p.circles.push_back(e);
        } else if (name == "text") {
            std::size_t close = svg.find("</text>", end);
            p.texts.emplace_back(e, svg.substr(end + 1, close - end - 1));
        }
    }
    // A width of 0 means that no svg element was found. The check does not stop the caller, which
    // gets the picture all the same.
    EXPECT_GT(p.width, 0);
    return p;
}

std::string Draw(const std::vector<ProcessedSample> &samples, const fs::path &dir) {
    SceneFormats only;
    only.csv = only.ply = false;
    SceneWriter w(only);
    std::string error;
    EXPECT_TRUE(w.open((dir / "scan").string(), error)) << error;
    std::vector<SamplePoint> at(samples.size());
    Locate(samples.data(), samples.size(), at.data());
    w.add(samples.data(), at.data(), samples.size());
    for (const OutputFate &fate : w.commit()) EXPECT_EQ(fate.kind, OutputFate::kWritten) << fate.why;
    return Read(dir / "scan.svg");
}

TEST(Picture, EveryElementLiesInsideTheCanvas) {
    fs::path dir = WorkDir("picture");
    // A sweep of every direction at ranges up to 40 m, so that the grid has its widest labels.
    std::vector<ProcessedSample> samples;
    // 180 azimuths by 45 elevations make 8100 samples. Adding 360 keeps the left side of %
    // positive, since a + e can be as low as -88. The remainder is at most 96, so the longest
    // range is about 39.6 m.
    for (int a = 0; a < 360; a += 2)
        for (int e = -88; e <= 88; e += 4)
            samples.push_back(Sample(a * kPi / 180, e * kPi / 180, 2000 + 38000.0 * ((a + e + 360) % 97) / 97));
    Picture p = Parse(Draw(samples, dir));
    ASSERT_GT(p.width, 0);
    ASSERT_GT(p.height, 0);
    // Points exactly on the edge count as inside. For the upright boxes passed in below, two
    // opposite corners are enough to place the whole box.
    auto inside = [&](double x, double y, const std::string &what) {
        EXPECT_TRUE(x >= 0 && x <= p.width && y >= 0 && y <= p.height) << what << " at " << x << ", " << y;
    };
    for (const std::string &r : p.rects) {
        // Attr would read "100%" as the plain number 100.
        if (r.find("width=\"100%\"") != std::string::npos) continue;  // the background
        double x = Attr(r, "x"), y = Attr(r, "y");
        inside(x, y, r);
        inside(x + Attr(r, "width"), y + Attr(r, "height"), r);
    }
    for (const std::string &l : p.lines) {
        inside(Attr(l, "x1"), Attr(l, "y1"), l);
        inside(Attr(l, "x2"), Attr(l, "y2"), l);
    }
    for (const std::string &c : p.circles) {
        double r = Attr(c, "r");
        inside(Attr(c, "cx") - r, Attr(c, "cy") - r, c);
        inside(Attr(c, "cx") + r, Attr(c, "cy") + r, c);
    }
    // Text: its box from the baseline (ascent 0.8, descent 0.25 of the font size) and a width of
    // 0.6 of the font size a character, wider than sans-serif's average.
    for (const auto &[e, content] : p.texts) {
        // Text without a font size of its own is taken as 11.
        double x = Attr(e, "x"), y = Attr(e, "y"), size = Attr(e, "font-size", 11);
        // size() counts bytes, so a character of several bytes counts as wider than it is and the
        // check becomes stricter. "-3" at size 11 gets 0.6 * 11 * 2 = 13.2.
        double w = 0.6 * size * static_cast<double>(content.size());
        // x is the middle, the end or the start of the text, depending on its anchor. The label of
        // width 13.2, if centred, starts 6.6 to the left of x.
        double left = e.find("\"middle\"") != std::string::npos ? x - w / 2
                      : e.find("\"end\"") != std::string::npos  ? x - w
                                                                : x;
        inside(left, y - 0.8 * size, content);
        inside(left + w, y + 0.25 * size, content);
    }
}

TEST(Picture, TopViewHoldsTheBandAboutTheHorizontalOnAGridInMetres) {
    fs::path dir = WorkDir("top-view");
    // Counts the sample marks of the top view by their width of 1.4. The first picture, with no
    // sample in the band, has to give 0, which shows that nothing else in the drawing matches.
    auto points = [](const std::string &svg) {
        std::size_t n = 0;
        for (std::size_t at = svg.find("width=\"1.4\""); at != std::string::npos;
             at = svg.find("width=\"1.4\"", at + 1))
            ++n;
        return n;
    };
    // Both rings have 360 samples at 3 m and differ only in elevation: 30 degrees is outside the
    // band of 10, and 9 is just inside.
    std::vector<ProcessedSample> steep, level;
    for (int a = 0; a < 360; ++a) {
        steep.push_back(Sample(a * kPi / 180, 30 * kPi / 180, 3000));
        level.push_back(Sample(a * kPi / 180, 9 * kPi / 180, 3000));
    }
    EXPECT_EQ(points(Draw(steep, dir)), 0u) << "samples 30 degrees up are outside the top view's band";
    std::string svg = Draw(level, dir);
    // One mark for each sample, so neighbouring points are not merged.
    EXPECT_EQ(points(svg), 360u);
    // Tick labels: whole metres either side of the sensor, and a caption that says so.
    Picture p = Parse(svg);
    // Counts texts that are a whole number and nothing else; captions and labels with a unit do
    // not match.
    int ticks = 0;
    for (const auto &[e, content] : p.texts)
        if (std::regex_match(content, std::regex("-?[0-9]+"))) ++ticks;
    EXPECT_GE(ticks, 8);
    // Ranges of 3000 mm have to appear as 3 on the grid, on both sides of the sensor, which checks
    // the change from millimetres to metres.
    EXPECT_NE(svg.find(">-3</text>"), std::string::npos);
    EXPECT_NE(svg.find(">3</text>"), std::string::npos);
    EXPECT_NE(svg.find("within 10 degrees of the horizontal"), std::string::npos);
    EXPECT_NE(svg.find("grid in metres"), std::string::npos);
}

}  // namespace
}  // namespace vexa::scan
