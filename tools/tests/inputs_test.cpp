// vexa-scan's inputs as an unlucky or a hostile user hands them over: a simulator configuration
// that the simulator refuses (a FIFO, an endless device, a tree nested 100 000 deep, a typo, a
// strict value broken) stops the run with the simulator's own line and a failing exit status,
// never a hang, a crash or a scan on the defaults; a sensor configured without a port has none;
// a replay of a FIFO is refused at once. Each run is a child process with an alarm set before
// it starts, so that a child that would wait for ever ends and fails its case instead.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using tools_test::Read;
using tools_test::Write;

// Seconds a child may take before its alarm ends it: far beyond any of these runs.
constexpr unsigned kChildAlarmS = 60;

struct Ran {
    int exitStatus = -1;  // -1: ended by a signal
    int signal = 0;
    std::string out, err;
};

// vexa-scan with args in dir, VEXA_SIM_CONFIG set to config (unset when empty) and the virtual
// clock; its standard output and error as files.
Ran Scan(const fs::path &dir, const std::string &config, std::vector<std::string> args) {
    Ran run;
    const char *program = std::getenv("VEXA_SCAN");
    EXPECT_NE(program, nullptr) << "VEXA_SCAN not set";
    if (program == nullptr) return run;
    args.insert(args.begin(), program);
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("VEXA_SIM_VIRTUAL_CLOCK", "1", 1);
        if (config.empty())
            unsetenv("VEXA_SIM_CONFIG");
        else
            setenv("VEXA_SIM_CONFIG", config.c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || none < 0) _exit(127);
        dup2(none, 0);
        dup2(o, 1);
        dup2(e, 2);
        alarm(kChildAlarmS);  // kept across exec
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = Read(out);
    run.err = Read(err);
    return run;
}

std::string Nested(int depth) { return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// A configuration the simulator refuses: in a file of this text, or at a path that is no file.
struct Refused {
    const char *name;
    std::string text;  // the file's text; empty: `path` as it stands
    const char *path;  // with an empty text: "FIFO" (made here), or a path such as /dev/zero
    const char *words;
    std::vector<std::string> args;
};

void PrintTo(const Refused &r, std::ostream *os) { *os << r.name; }

const std::vector<std::string> kScan = {"--samples", "100", "--format", "none"};

class RefusedConfig : public testing::TestWithParam<Refused> {};

TEST_P(RefusedConfig, StopsTheRunWithTheSimulatorsLineAndAFailingStatus) {
    const Refused &c = GetParam();
    const fs::path dir = tools_test::WorkDir(std::string("refused-config-") + c.name);
    std::string config;
    if (!c.text.empty()) {
        config = (dir / "config.json").string();
        Write(config, c.text);
    } else if (std::string(c.path) == "FIFO") {
        config = (dir / "config.fifo").string();
        ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    } else {
        config = c.path;
    }
    const Ran run = Scan(dir, config, c.args.empty() ? kScan : c.args);
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal << " (" << (run.signal == SIGALRM ? "hung" : "crashed")
                             << ")\n"
                             << run.err;
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::string line = "vexa simulator: VEXA_SIM_CONFIG '" + config + "': ";
    EXPECT_NE(run.err.find(line + c.words), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("refused: no simulated card opens"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("acquiring"), std::string::npos) << "a scan ran:\n" << run.err;
    EXPECT_EQ(run.out.find("summary"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedConfig,
    testing::Values(Refused{"Fifo", "", "FIFO", "cannot be read as a regular file", {}},
                    Refused{"DevZero", "", "/dev/zero", "cannot be read as a regular file", {}},
                    Refused{"Deep", Nested(100000), "", "x holds objects and lists nested deeper than 64", {}},
                    Refused{"Typo", R"({"virtual_clok": true, "scene": "wall:2000"})", "", "unknown key virtual_clok", {}},
                    Refused{"DuplicateKey", R"({"scene": "wall:2000", "scene": "empty"})", "", "scene is given twice", {}},
                    Refused{"Nul", "{\"scene\": \"empty\"}\0{\"x\": 1}"s, "", "the text holds a NUL byte at byte 18", {}},
                    Refused{"Hex", R"({"scene": "wall:0x7d0"})", "", "scene is not", {}},
                    Refused{"Blank", R"({"scene": "wall: 2000"})", "", "scene is not", {}},
                    Refused{"Exponent", R"({"scene": "wall:1e-300"})", "", "scene is not", {}},
                    Refused{"FirmwareWord", R"({"firmware_word": 2})", "", "firmware_word is out of range (0 to 1)", {}},
                    Refused{"SharedCom",
                            R"({"virtual_clock": true, "scene": "wall:2500", "cards": [{"port": 3}]})",
                            "",
                            "cards[0].port and cards[2].port are both COM3",
                            {"--com", "3", "--samples", "100", "--format", "none"}}),
    [](const testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });

// Refused or not, the version is told: nothing of the configuration can crash a program at load.
TEST(Inputs, ADeeplyNestedConfigurationCrashesNoProgramAtLoad) {
    const fs::path dir = tools_test::WorkDir("deep-config-version");
    Write(dir / "deep.json", Nested(100000));
    const Ran run = Scan(dir, (dir / "deep.json").string(), {"--version"});
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("vexa-scan"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("nested deeper than 64"), std::string::npos) << run.err;
}

// A card whose sensor has no port: COM1 is no port, and the host's own first serial device is
// never reached in its place.
TEST(Inputs, ASensorWithoutAPortLeavesItsComNumberWithoutAPort) {
    const fs::path dir = tools_test::WorkDir("null-port");
    Write(dir / "config.json", R"({"virtual_clock": true, "cards": [{"port": null}]})");
    const Ran run = Scan(dir, (dir / "config.json").string(), kScan);
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.err.find("vexa simulator:"), std::string::npos) << "a valid configuration:\n" << run.err;
    EXPECT_NE(run.err.find("could not open the sensor's port COM1"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("summary"), std::string::npos) << run.out;
    // What it guards: the same run on COM2, card 1's sensor, scans (card 0 opens on its own).
    const Ran other = Scan(dir, (dir / "config.json").string(), {"--com", "2", "--samples", "100", "--format", "none"});
    EXPECT_EQ(other.exitStatus, 0) << other.err;
}

// A replay never waits on a FIFO (which has no writer) nor reads an endless device.
TEST(Inputs, AReplayOfAFifoIsRefusedAtOnce) {
    const fs::path dir = tools_test::WorkDir("replay-fifo");
    const std::string fifo = (dir / "scan.raw").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const char *lookup = std::getenv("VEXA_LOOKUP");
    ASSERT_NE(lookup, nullptr) << "VEXA_LOOKUP not set";
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const Ran run = Scan(dir, "", {"--replay", path, "--lookup", lookup, "--format", "none"});
        ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "\n" << run.err;
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find("cannot open '" + path + "' for reading as a regular file"), std::string::npos)
            << run.err;
    }
}

}  // namespace

#endif
