#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "live/live_view.h"
#include "outputs.h"

namespace vexa::scan {

namespace {

template <typename T>
bool Number(const std::string &text, T &value) {
    const char *begin = text.data(), *end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto r = std::from_chars(begin, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

bool Formats(const std::string &list, Options &o) {
    o.csv = o.ply = o.pcd = o.svg = false;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        std::string f = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (f == "csv")
            o.csv = true;
        else if (f == "ply")
            o.ply = true;
        else if (f == "pcd")
            o.pcd = true;
        else if (f == "svg")
            o.svg = true;
        else if (f != "none")
            return false;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

// A value that names a file (or a prefix): anything but nothing.
bool Name(const std::string &value, std::string &to) {
    to = value;
    return !value.empty();
}

bool Motor(const std::string &value, std::uint32_t &power) { return Number(value, power) && power <= 255; }

// Where an option stands in the help.
enum class Group { kAcquisition, kOutput, kLive, kProgram };

// One option, declared once: its name (and another spelling), the value it takes as the help
// names it (null: a flag, which takes none), its group and help text (lines after the first are
// indented under it), whether only a scan acts on it (a replay names it as ignored), and how it
// sets the options: false when the value is not what `expected` says.
struct OptionEntry {
    const char *name;
    const char *value;
    Group group;
    bool scanOnly;
    std::string help;
    const char *expected;
    bool (*set)(const std::string &value, Options &o);
    const char *alias = nullptr;
};

std::string ContinuousHelp() {
    return "acquire until Ctrl-C, SIGTERM or SIGHUP, then switch everything off,\n"
           "write the outputs and the summary and end with exit status 0. The\n"
           "CSV and the --raw recording take every sample as it comes (on disk,\n"
           "under their temporary names, as they go); the PLY and PCD files keep\n"
           "an evenly thinned set of at most " +
           std::to_string(kContinuousCloudPoints) + " points and the picture's view\n" + "from above at most " +
           std::to_string(kTopViewPoints) +
           ", so that memory stays flat however long it\n"
           "runs. time_s counts the samples received (an overflow's lost ones not)";
}

std::string CalValueHelp() {
    return "use this cal value instead of measuring it (VexaSetCalValue); it must\n"
           "lie from " +
           std::to_string(kCalValueMin) + " to " + std::to_string(kCalValueMax) +
           ", as a calibration accepts, unless --force";
}

std::string ForceHelp() {
    return "go on all the same with a --cal-value outside " + std::to_string(kCalValueMin) + " to " +
           std::to_string(kCalValueMax) +
           ", or with a\n"
           "lookup file that no real calibration is (ranges that do not increase\n"
           "from bin to bin, a row of zeros, a last value cut short); with\n"
           "--replay, replay a recording whose header no card's recording holds\n"
           "(see below)";
}

const char *const kFormatHelp =
    "which of csv,ply,pcd,svg to write (default csv,ply,svg; none for none)\n"
    "csv: one row per sample, the units in the header: index,\n"
    "     angle1_rad, angle2_rad, range_mm (0 where invalid),\n"
    "     temperature_c, signal (0-255), row_selector, status, invalid,\n"
    "     time_s (seconds since the first sample: index x sample period;\n"
    "     the card's records carry no time), x_mm, y_mm, z_mm (the point,\n"
    "     as in the PLY file but in mm; empty where the sample is no point:\n"
    "     invalid, or a range of 0)\n"
    "ply: the valid samples as points (x, y, z in metres; x ahead, y left,\n"
    "     z up), with signal (0-255) as a property\n"
    "pcd: the same points as binary PCD v0.7 (x, y, z float metres,\n"
    "     intensity float: the signal), for PCL and Open3D\n"
    "svg: the scan seen from above (the samples within 10 degrees of the\n"
    "     horizontal, with a grid in metres) and a panorama of range\n"
    "     against the two angles";

const char *const kLiveHelp =
    "serve a page at http://HOST:PORT/ that shows the scan while it is taken\n"
    "(the view from above filling in, the panorama, the progress figures,\n"
    "then the summary), and afterwards until Ctrl-C; also with --replay,\n"
    "and with --continuous, whose page gets the summary when the scan is\n"
    "stopped.\n"
    "HOST defaults to 127.0.0.1 (this machine only; another address is\n"
    "warned about), [ADDR] for IPv6; PORT 0 takes a free port";
const char *const kNoLiveHelp =
    "not in this build, which was configured without Boost's headers\n"
    "(Debian's libboost-dev)";

using G = Group;

// Every option of vexa-scan, in the order the help lists them.
const OptionEntry kOptionTable[] = {
    {"--samples", "N", G::kAcquisition, true, "samples to acquire (default: --duration's worth)",
     "a whole number of samples, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.samples) && o.samples != 0; }},
    {"--duration", "S", G::kAcquisition, true, "seconds of sampling at --period (default 10)", "seconds, above 0",
     [](const std::string &v, Options &o) {
         o.samples = 0;
         return Number(v, o.durationS) && std::isfinite(o.durationS) && o.durationS > 0 && o.durationS <= 1e6;
     }},
    {"--continuous", nullptr, G::kAcquisition, false, ContinuousHelp(), nullptr,
     [](const std::string &, Options &o) { return o.continuous = true; }},
    {"--period", "US", G::kAcquisition, true,
     "sample period in microseconds (default 100; card model 0 takes 20 or\n"
     "more, model 1 5 or more, both at most 9999999)",
     "microseconds, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.periodUs) && o.periodUs != 0; }},
    {"--f-value", "F", G::kAcquisition, true, "the sensor's F value (default 650)", "a 32-bit whole number",
     [](const std::string &v, Options &o) { return Number(v, o.fValue); }},
    {"--motor1", "P", G::kAcquisition, true, "power 0-255 of motor 1, the pan axis (default 26)",
     "a power from 0 to 255", [](const std::string &v, Options &o) { return Motor(v, o.motor1); }},
    {"--motor2", "P", G::kAcquisition, true, "power 0-255 of motor 2, the tilt axis (default 255)",
     "a power from 0 to 255", [](const std::string &v, Options &o) { return Motor(v, o.motor2); }},
    {"--lookup", "FILE", G::kAcquisition, false,
     "calibration lookup file (default: qv7200-sim.lut, the simulated\n"
     "sensor's, looked for beside the program, in ../share/vexa and in the\n"
     "source tree's data/)",
     "", [](const std::string &v, Options &o) { return o.lookup = v, true; }},
    {"--com", "N", G::kAcquisition, true, "the sensor's COM port (default 1)", "a COM port number, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.com) && o.com >= 1 && o.com <= 99999999; }},
    {"--baud", "RATE", G::kAcquisition, true, "its baud rate (default 9600)", "a baud rate",
     [](const std::string &v, Options &o) { return Number(v, o.baud) && o.baud != 0; }},
    {"--cal-value", "V", G::kAcquisition, true, CalValueHelp(), "a whole number (a good card measures 600 to 1000)",
     [](const std::string &v, Options &o) { return (o.calValueGiven = Number(v, o.calValue)); }},
    {"--force", nullptr, G::kAcquisition, false, ForceHelp(), nullptr,
     [](const std::string &, Options &o) { return o.force = true; }},
    {"--out", "PREFIX", G::kOutput, false,
     "write PREFIX.csv, PREFIX.ply, PREFIX.pcd, PREFIX.svg (default prefix:\n"
     "scan)",
     "a file name prefix", [](const std::string &v, Options &o) { return Name(v, o.out); }},
    {"--format", "LIST", G::kOutput, false, kFormatHelp, "a comma-separated list of csv, ply, pcd, svg (or none)",
     [](const std::string &v, Options &o) { return Formats(v, o); }},
    {"--raw", "FILE", G::kOutput, true, "also record the raw sample stream, for --replay", "a file name",
     [](const std::string &v, Options &o) { return Name(v, o.raw); }},
    {"--summary-json", "FILE", G::kOutput, false,
     "also write the summary as JSON (- for the standard output; the\n"
     "summary's text then goes to the standard error): the exit status,\n"
     "the counts, range_mm and temperature_c statistics, the cal value\n"
     "and its source, the files written and the warnings",
     "a file name, or - for the standard output",
     [](const std::string &v, Options &o) { return Name(v, o.summaryJson); }},
    {"--no-overwrite", nullptr, G::kOutput, false, "refuse, before the set-up, to replace outputs that exist", nullptr,
     [](const std::string &, Options &o) { return o.noOverwrite = true; }},
    {"--replay", "FILE", G::kOutput, false,
     "convert a raw recording again instead of scanning: the samples go\n"
     "through VexaProcessSamples with the recorded card settings on the\n"
     "card the library finds (a simulated one, of card model 1 unless\n"
     "configured otherwise, on the library with the simulated card: no\n"
     "hardware needed) and the lookup file given; the options of the\n"
     "acquisition do not apply (it says so)",
     "a file name", [](const std::string &v, Options &o) { return Name(v, o.replay); }},
    {"--live", "[HOST:]PORT", G::kLive, false, live::LiveView::Available() ? kLiveHelp : kNoLiveHelp, "[HOST:]PORT",
     [](const std::string &v, Options &o) { return Name(v, o.live); }},
    {"--live-wait", nullptr, G::kLive, false,
     live::LiveView::Available() ? "begin (the set-up, then acquiring) only once a page is open" : "with --live",
     nullptr, [](const std::string &, Options &o) { return o.liveWait = true; }},
    {"--help", nullptr, G::kProgram, false, "this text", nullptr,
     [](const std::string &, Options &o) { return o.help = true; }, "-h"},
    {"--version", nullptr, G::kProgram, false, "the program's version", nullptr,
     [](const std::string &, Options &o) { return o.version = true; }},
};

const OptionEntry *Find(const std::string &name) {
    for (const OptionEntry &s : kOptionTable)
        if (name == s.name || (s.alias != nullptr && name == s.alias)) return &s;
    return nullptr;
}

// One argument (with its value, from "--name=value" or the next argument); i moves past what it
// took. False with a message.
bool ParseOne(int argc, char **argv, int &i, Options &o, std::string &error) {
    std::string arg = argv[i], value;
    std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    bool hasValue = equals != std::string::npos;
    if (hasValue) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
    }
    const OptionEntry *entry = Find(arg);
    if (entry == nullptr) {
        error = (arg.rfind("-", 0) == 0 ? "unknown option " : "unknown argument ") + arg;
        return false;
    }
    if (!o.wasGiven(arg)) o.given.push_back(arg);
    if (entry->value == nullptr && hasValue) {
        error = arg + " takes no value";
        return false;
    }
    if (entry->value != nullptr && !hasValue) {
        if (i + 1 >= argc) {
            error = "missing value for " + arg;
            return false;
        }
        value = argv[++i];
    }
    if (entry->set(value, o)) return true;
    error = "bad value '" + value + "' for " + arg + ": " + entry->expected;
    return false;
}

// What the options say together. False with a message.
bool CheckTogether(const Options &o, std::string &error) {
    if (o.continuous && (o.wasGiven("--samples") || o.wasGiven("--duration") || !o.replay.empty())) {
        error = std::string("--continuous acquires until stopped: it takes no ") +
                (o.replay.empty() ? "--samples or --duration" : "--replay");
        return false;
    }
    if (o.liveWait && o.live.empty()) {
        error = "--live-wait needs --live";
        return false;
    }
    if (o.samples == 0 && o.durationS * 1e6 / o.periodUs > 1e12) {
        error = "--duration and --period ask for more than 10^12 samples";
        return false;
    }
    // Every range depends on the cal value: one that no calibration would accept makes the scan
    // meaningless (every sample invalid, or every range 0), so it takes an explicit --force.
    if (o.calValueGiven && (o.calValue < kCalValueMin || o.calValue > kCalValueMax) && !o.force) {
        error = "cal value " + std::to_string(o.calValue) + " lies outside " + std::to_string(kCalValueMin) + " to " +
                std::to_string(kCalValueMax) +
                ", what a calibration accepts: the ranges would be meaningless (add --force to use it anyway)";
        return false;
    }
    return true;
}

// The options of one group as the help lists them: the name and value, then the text in a
// column of its own (a name too long for the column has the text two spaces after it).
void PrintGroup(std::FILE *to, Group group) {
    constexpr std::size_t kColumn = 21;
    for (const OptionEntry &s : kOptionTable) {
        if (s.group != group) continue;
        std::string line = std::string("  ") + s.name + (s.value != nullptr ? std::string(" ") + s.value : "");
        line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "  ";
        for (char c : s.help) line += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
        std::fprintf(to, "%s\n", line.c_str());
    }
}

const char *const kIntro =
    "usage: vexa-scan [options]\n"
    "       vexa-scan --replay FILE [--lookup FILE] [--out PREFIX] [--format LIST] [--summary-json FILE]\n"
    "\n"
    "Acquires a calibrated scan with the Vexa card and its QV7200 sensor, end to end: opens the\n"
    "sensor's COM port and the card, loads the lookup file, sends the sensor its sample period,\n"
    "calibrates the card's fine counter, zeroes the encoders, loads the sampling set-up, switches\n"
    "laser, motors and sampling on, fetches and converts the samples, and switches everything off\n"
    "and closes it again, also on Ctrl-C and on every error. On the library with the simulated card\n"
    "(see below) the same steps run on a simulated card and sensor.\n"
    "\n"
    "Before the set-up it checks what would make the scan meaningless or its result lost: the\n"
    "lookup file must be complete and numeric and look like a calibration, a cal value given\n"
    "must lie from 600 to 1000, and the outputs must be writable. A scan whose valid samples\n"
    "all convert to 0 mm ends with a warning and exit status 1.\n";

const char *const kOutputsNote =
    "Every output is written to a new temporary file beside it (NAME.XXXXXX.part, never a file\n"
    "or link that was there before) and renamed when complete: it replaces a file of the same\n"
    "name (the summary says which it replaced) unless --no-overwrite. A scan that acquired\n"
    "nothing writes nothing and leaves earlier files as they are.\n";

// What the simulated card is and how it is set: by the library's configuration, not by
// options of this program, which runs on the card and on the simulated card alike.
const char *const kSimulatorNote =
    "Simulated card: on the library that carries the simulated card (the native build, or\n"
    "bin/simulator/vexa.dll put in the place of vexa.dll) the card opened is a simulated one\n"
    "whose sensor is on COM1 and looks at a room, sampling in real time. The simulator's own\n"
    "settings change that, in its environment: VEXA_SIM_SCENE=room|empty|wall:DIST (DIST in mm),\n"
    "VEXA_SIM_VIRTUAL_CLOCK=1 (pauses and sampling take no real time), or VEXA_SIM_CONFIG=FILE,\n"
    "a JSON file of every setting, the sensor's COM port among them (docs/simulator.md).\n";

const char *const kClosing =
    "During the set-up (about four seconds) a line for each step; while acquiring, a progress\n"
    "bar (samples, rate, time left, overflow) on a terminal, plain lines otherwise, both on the\n"
    "standard error; at the end a summary: samples, valid share, warnings, overflows, range and\n"
    "temperature statistics, the cal value and elapsed time. A failed step ends the run with a\n"
    "message naming it and what to check.\n"
    "\n"
    "Raw recording (docs/recording.md gives the layout byte by byte): a 64-byte header\n"
    "(\"VEXARAW1\", the 1 being the layout's version, then little-endian 32-bit header size, card\n"
    "model, cal value, sample period, F value, resolution code, counts per revolution and zero\n"
    "offsets of encoders 1 and 2, and zeros), then the 16-byte RawSample records as the card\n"
    "delivered them. --replay refuses, naming the field and its byte offset, a header no card's\n"
    "recording holds (a header size below 64 or beyond the file, a card model other than 0 or\n"
    "1, a cal value outside 600 to 1000, 0 counts per revolution) unless --force.\n"
    "\n"
    "Exit status: 0 done, 1 a step failed or every valid range was 0 mm, 2 bad arguments,\n"
    "130 interrupted by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP (the terminal closed);\n"
    "on Windows 130 by Ctrl-C, 149 by Ctrl-Break, 143 by the console closing.\n"
    "Interrupted while acquiring, it switches sampling, laser and motors off and writes\n"
    "what was acquired until then (with --continuous a signal is how it ends: exit status 0);\n"
    "interrupted during the set-up, within half a second and writing nothing.\n";

}  // namespace

std::uint64_t Options::sampleCount() const {
    if (continuous) return 0;
    if (samples != 0) return samples;
    double n = std::floor(durationS * 1e6 / periodUs);
    return n < 1 ? 1 : static_cast<std::uint64_t>(n);
}

bool Options::wasGiven(const std::string &name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

bool IsScanOnly(const std::string &name) {
    const OptionEntry *entry = Find(name);
    return entry != nullptr && entry->scanOnly;
}

bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i)
        if (!ParseOne(argc, argv, i, o, error)) return false;
    return CheckTogether(o, error);
}

void PrintHelp(std::FILE *to) {
    std::fprintf(to, "%s\nAcquisition:\n", kIntro);
    PrintGroup(to, Group::kAcquisition);
    std::fputs("\nOutput:\n", to);
    PrintGroup(to, Group::kOutput);
    std::fprintf(to, "\n%s\nLive view:\n", kOutputsNote);
    PrintGroup(to, Group::kLive);
    std::fprintf(to, "\n%s\n", kSimulatorNote);
    PrintGroup(to, Group::kProgram);
    std::fprintf(to, "\n%s", kClosing);
}

void PrintVersion(std::FILE *to) { std::fputs("vexa-scan (vexa) " VEXA_VERSION "\n", to); }

}  // namespace vexa::scan
