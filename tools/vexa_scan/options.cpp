/*
 * Turns the command line into an Options and prints the help, both from one table that declares
 * each option once. ParseOptions gives the arguments in turn to ParseOne, which finds the table
 * entry, settles the value and lets the entry's setter write into the Options; CheckTogether then
 * judges the combinations, once all of them are known. The table is filled at program start from
 * kDefaults and the text functions above it, so kDefaults has to stay defined before it in this
 * file. PrintHelp walks the same table group by group, between fixed blocks of text.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "live/live_view.h"
#include "outputs.h"
#include "vexa.h"

namespace vexa::scan {

namespace {

// Reads the whole text as one number of the type of value, independent of the locale. Empty text,
// a number too large for the type, white space and trailing characters all give false; a minus
// sign fails for unsigned types. After "12abc" value already holds 12 although the result is
// false, so a caller must not use it then.
template <typename T>
bool Number(const std::string &text, T &value) {
    const char *begin = text.data(), *end = text.data() + text.size();
    // from_chars accepts no leading plus sign, so "+5" is read from its second character. The test
    // for an empty text comes first because there is no character to look at.
    if (begin != end && *begin == '+') ++begin;
    auto r = std::from_chars(begin, end, value);
    // Reaching the end matters as much as the error code: for "12abc" from_chars reports success
    // and stops at the "a".
    return r.ec == std::errc() && r.ptr == end;
}

// Sets the four output formats from a comma-separated list. The names are exact and in lower case,
// and an unknown or empty item gives false.
bool Formats(const std::string &list, Options &o) {
    // The list replaces the defaults instead of adding to them, so "ply" alone switches the other
    // three off. "none" sets nothing, hence "none,csv" still writes the CSV.
    o.csv = o.ply = o.pcd = o.svg = false;
    std::size_t at = 0;
    // The bound includes the end of the text so that an empty last item is seen: for "csv," the
    // second turn starts at 4, the length, takes an empty item and refuses the list. An empty list
    // is refused the same way on the first turn.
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
    // The target is overwritten even when the value is empty and refused; that does no harm
    // because parsing stops at the first refusal.
    to = value;
    return !value.empty();
}

// Only the upper bound needs a test, as Number refuses a minus sign for an unsigned type.
bool Motor(const std::string &value, std::uint32_t &power) { return Number(value, power) && power <= 255; }

// Where an option stands in the help.
enum class Group { kAcquisition, kOutput, kLive, kProgram };

// One option, declared once: its name (and another spelling), the value it takes as the help
// names it (null: a flag, which takes none), its group and help text (lines after the first are
// indented under it), whether only a scan acts on it (a replay names it as ignored), and how it
// sets the options: false when the value is not what `expected` says.
struct OptionEntry {
    const char *name;
    // Also decides how ParseOne treats the argument: null refuses "--name=value", anything else
    // demands a value, from the same argument or the next one.
    const char *value;
    Group group;
    // Read through IsScanOnly. It does not make the parser refuse the option together with
    // --replay.
    bool scanOnly;
    std::string help;
    // Appended to the message when set returns false, so it may be null only where set cannot
    // fail, as with the flags here, whose setters return the true they assign.
    const char *expected;
    // A plain function pointer: the lambdas in the table can capture nothing and reach the options
    // only through o.
    bool (*set)(const std::string &value, Options &o);
    const char *alias = nullptr;
};

// The defaults the help states: those of Options, so that the two cannot differ.
const Options kDefaults;

// %g keeps six significant digits and drops trailing zeros, so 2.5 shows as "2.5" and 10.0 as
// "10". The overloads below print whole numbers in full.
std::string Default(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
std::string Default(std::uint32_t v) { return std::to_string(v); }
std::string Default(std::int32_t v) { return std::to_string(v); }
// Both ends are accepted values, in line with CheckTogether, which refuses only what lies below
// the first or above the second.
std::string CalValues() { return std::to_string(kCalValueMin) + " to " + std::to_string(kCalValueMax); }
// Gives the formats that are on in Options by default, in the order csv, ply, pcd, svg and in the
// form --format takes: with only csv and svg on, "csv,svg".
std::string DefaultFormats() {
    std::string list;
    for (const auto &[name, on] : {std::pair{"csv", kDefaults.csv}, std::pair{"ply", kDefaults.ply},
                                   std::pair{"pcd", kDefaults.pcd}, std::pair{"svg", kDefaults.svg}})
        if (on) list += (list.empty() ? "" : ",") + std::string(name);
    return list;
}

// The line breaks in this and the other help texts are placed by hand: PrintGroup indents the
// lines but does not wrap them.
std::string ContinuousHelp() {
    return "acquire until Ctrl-C, SIGTERM or SIGHUP, then switch everything off,\n"
           "write the outputs and end with exit status 0; the CSV and --raw take\n"
           "every sample, the PLY and PCD files an evenly thinned " +
           std::to_string(kContinuousCloudPoints) + " points\n" + "and the view from above " +
           std::to_string(kTopViewPoints) + ", so that memory stays flat";
}

// The limits by card model are help text only. The --period entry itself refuses just 0 and what
// does not read as a whole number of the field's type.
std::string PeriodHelp() {
    return "sample period in microseconds (default " + Default(kDefaults.periodUs) +
           "; card model 0 takes 20 or\n"
           "more, model 1 5 or more, both at most " +
           std::to_string(VEXA_MAX_SAMPLE_PERIOD) + ")";
}

std::string MotorHelp(int motor, const char *axis, std::uint32_t power) {
    return "power 0-255 of motor " + std::to_string(motor) + ", the " + axis + " axis (default " + Default(power) + ")";
}

std::string CalValueHelp() {
    return "use this cal value instead of measuring it; it must lie from " + CalValues() +
           ",\n"
           "as a calibration accepts, unless --force";
}

// Of the cases listed, CheckTogether handles the cal value, which can be judged from the arguments
// alone; the other two depend on what a file holds.
std::string ForceHelp() {
    return "go on all the same with a --cal-value outside " + CalValues() +
           ", with a lookup\n"
           "file no real calibration is (ranges not increasing from bin to bin, a\n"
           "row of zeros, a last value cut short), or a recording's impossible header";
}

std::string FormatHelp() {
    return "which of csv,ply,pcd,svg to write (default " + DefaultFormats() +
           "; none for none)\n"
           "csv: a row per sample: index, angle1_rad, angle2_rad, range_mm (0 where\n"
           "     invalid), temperature_c, signal, row_selector, status, invalid,\n"
           "     time_s (index x sample period), x_mm, y_mm, z_mm (empty: no point)\n"
           "ply: the valid samples as points in metres (x ahead, y left, z up)\n"
           "pcd: the same points as binary PCD v0.7 (intensity: the signal)\n"
           "svg: the view from above (the samples within " +
           Default(kTopViewBandDegrees) +
           " degrees of the\n"
           "     horizontal, a grid in metres) and a panorama of range by direction";
}

const char *const kLiveHelp =
    "serve a page at http://HOST:PORT/ showing the scan as it is taken (the\n"
    "points in 3D, the view from above, the panorama, the figures, then the\n"
    "summary; ?azimuth=&elevation=&distance= set its view), and after it\n"
    "until Ctrl-C, also with --replay and --continuous; HOST defaults to\n"
    "127.0.0.1 (another is warned about), [ADDR] for IPv6; PORT 0: a free port";
// Shown in place of the text above when LiveView::Available() is false. The option still parses in
// such a build; the refusal comes from LiveView::Start, which main turns into the exit status for
// bad usage.
const char *const kNoLiveHelp =
    "not in this build, which was configured without Boost's headers\n"
    "(Debian's libboost-dev)";

using G = Group;

// Every option of vexa-scan, in the order the help lists them.
const OptionEntry kOptionTable[] = {
    {"--samples", "N", G::kAcquisition, true, "samples to acquire (default: --duration's worth)",
     "a whole number of samples, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.samples) && o.samples != 0; }},
    {"--duration", "S", G::kAcquisition, true,
     "seconds of sampling at --period (default " + Default(kDefaults.durationS) + ")", "seconds, above 0",
     [](const std::string &v, Options &o) {
         // Clearing the count lets the later of the two options win, because sampleCount prefers a
         // nonzero count: "--samples 500 --duration 2" samples for 2 seconds, the reverse order
         // takes 500 samples.
         o.samples = 0;
         // from_chars also reads "inf" and "nan" as numbers, which must not pass as a duration.
         // The cap of 1e6 seconds at the shortest period, 1 microsecond, makes 10^12 samples,
         // exactly the most that CheckTogether lets through.
         return Number(v, o.durationS) && std::isfinite(o.durationS) && o.durationS > 0 && o.durationS <= 1e6;
     }},
    {"--continuous", nullptr, G::kAcquisition, false, ContinuousHelp(), nullptr,
     [](const std::string &, Options &o) { return o.continuous = true; }},
    {"--period", "US", G::kAcquisition, true, PeriodHelp(), "microseconds, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.periodUs) && o.periodUs != 0; }},
    {"--f-value", "F", G::kAcquisition, true, "the sensor's F value (default " + Default(kDefaults.fValue) + ")",
     "a 32-bit whole number", [](const std::string &v, Options &o) { return Number(v, o.fValue); }},
    {"--motor1", "P", G::kAcquisition, true, MotorHelp(1, "pan", kDefaults.motor1), "a power from 0 to 255",
     [](const std::string &v, Options &o) { return Motor(v, o.motor1); }},
    {"--motor2", "P", G::kAcquisition, true, MotorHelp(2, "tilt", kDefaults.motor2), "a power from 0 to 255",
     [](const std::string &v, Options &o) { return Motor(v, o.motor2); }},
    {"--lookup", "FILE", G::kAcquisition, false,
     "calibration lookup file (default: qv7200-sim.lut, the simulated sensor's,\n"
     "looked for in this order beside the program, in ../share/vexa, ../data\n"
     "and the source tree's data/)",
     "", [](const std::string &v, Options &o) { return o.lookup = v, true; }},
    {"--com", "N", G::kAcquisition, true, "the sensor's COM port (default " + Default(kDefaults.com) + ")",
     "a COM port number, 1 or more",
     [](const std::string &v, Options &o) { return Number(v, o.com) && o.com >= 1 && o.com <= 99999999; }},
    {"--baud", "RATE", G::kAcquisition, true, "its baud rate (default " + Default(kDefaults.baud) + ")", "a baud rate",
     [](const std::string &v, Options &o) { return Number(v, o.baud) && o.baud != 0; }},
    {"--cal-value", "V", G::kAcquisition, true, CalValueHelp(), "a whole number (a good card measures 600 to 1000)",
     [](const std::string &v, Options &o) { return (o.calValueGiven = Number(v, o.calValue)); }},
    {"--force", nullptr, G::kAcquisition, false, ForceHelp(), nullptr,
     [](const std::string &, Options &o) { return o.force = true; }},
    {"--out", "PREFIX", G::kOutput, false, "write PREFIX.csv, .ply, .pcd, .svg (default prefix: " + kDefaults.out + ")",
     "a file name prefix", [](const std::string &v, Options &o) { return Name(v, o.out); }},
    {"--format", "LIST", G::kOutput, false, FormatHelp(), "a comma-separated list of csv, ply, pcd, svg (or none)",
     [](const std::string &v, Options &o) { return Formats(v, o); }},
    {"--raw", "FILE", G::kOutput, true, "also record the raw sample stream, for --replay", "a file name",
     [](const std::string &v, Options &o) { return Name(v, o.raw); }},
    {"--summary-json", "FILE", G::kOutput, false,
     "also write the summary as JSON (-: the standard output, which then\n"
     "holds the JSON alone, all else going to the standard error)",
     "a file name, or - for the standard output",
     [](const std::string &v, Options &o) { return Name(v, o.summaryJson); }},
    {"--no-overwrite", nullptr, G::kOutput, false,
     "refuse, before the set-up, to replace outputs that exist, and\n"
     "never replace one that appears during the run",
     nullptr,
     [](const std::string &, Options &o) { return o.noOverwrite = true; }},
    {"--replay", "FILE", G::kOutput, false,
     "convert a raw recording again instead of scanning, with its recorded\n"
     "card settings and the lookup file given, on the card the library finds\n"
     "(the simulated one needs no hardware); the acquisition's options do\n"
     "not apply",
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

// Looks up an option by its exact name or alias; abbreviations do not match. The pointer refers to
// the static table, so it stays valid while the program runs, and is null for an unknown name.
const OptionEntry *Find(const std::string &name) {
    for (const OptionEntry &s : kOptionTable)
        if (name == s.name || (s.alias != nullptr && name == s.alias)) return &s;
    return nullptr;
}

// One argument (with its value, from "--name=value" or the next argument); i moves past what it
// took. False with a message.
bool ParseOne(int argc, char **argv, int &i, Options &o, std::string &error) {
    std::string arg = argv[i], value;
    // Only arguments that begin with "--" are split, and at the first "=", so a value may hold
    // more of them: "--out=a=b" gives the name "--out" and the value "a=b".
    std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    // Kept apart from the value's text, so that "--out=" counts as an empty value, which the
    // setter refuses, and does not take the next argument.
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
    // Keeps the spelling typed, once however often it is repeated, in the order of first use. An
    // alias is stored as the alias: after "-h", wasGiven("--help") is false.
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
        // The next argument is taken whatever it looks like, so "--out --force" sets the prefix to
        // "--force". Since i is the caller's loop index, moving it here keeps ParseOptions from
        // reading the value as an option.
        value = argv[++i];
    }
    // The setter writes straight into the options, so a repeated option replaces its earlier
    // value.
    if (entry->set(value, o)) return true;
    error = "bad value '" + value + "' for " + arg + ": " + entry->expected;
    return false;
}

// What the options say together. False with a message.
bool CheckTogether(const Options &o, std::string &error) {
    // Asks what was typed, not what the fields hold: the duration has a default and --duration
    // resets the sample count, so neither value tells whether its option was given.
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
        // Reached only after all the arguments are read, so --force counts whether it stands
        // before or after --cal-value.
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
    // Where the help text starts. "  --samples N" is 13 characters long and gets 8 spaces; "
    // --summary-json FILE" is already 21, so its text follows after two spaces, while its further
    // lines still start at 21.
    constexpr std::size_t kColumn = 21;
    for (const OptionEntry &s : kOptionTable) {
        if (s.group != group) continue;
        std::string line = std::string("  ") + s.name + (s.value != nullptr ? std::string(" ") + s.value : "");
        line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "  ";
        // Each line break within the help text is followed by the column's width in spaces, which
        // keeps the later lines under the first.
        for (char c : s.help) line += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
        std::fprintf(to, "%s\n", line.c_str());
    }
}

const char *const kUsage =
    "usage: vexa-scan [options]\n"
    "       vexa-scan --replay FILE [--lookup FILE] [--out PREFIX] [--format LIST] [--summary-json FILE]\n";

// A function, unlike the fixed texts around it, because it inserts the limits of the cal value.
std::string Intro() {
    return "Acquires a calibrated scan with the Vexa card and its QV7200 sensor: opens the sensor's COM\n"
           "port and the card, loads the lookup file, sets the sample period, calibrates the fine\n"
           "counter, zeroes the encoders, switches laser, motors and sampling on, converts the samples as\n"
           "they come, and switches everything off and closes it again, also on Ctrl-C and on every error.\n"
           "Before the set-up it checks the lookup file (complete, numeric, a calibration), a cal value\n"
           "given (" +
           CalValues() + ") and that the outputs can be written.\n";
}

const char *const kOutputsNote =
    "Each output is written under a temporary name beside it (NAME.XXXXXX.part) and put in place\n"
    "only whole, replacing a file of that name unless --no-overwrite (a file that appears meanwhile\n"
    "stays, the output going beside it as NAME-1.EXT); one that fails leaves the earlier file. The\n"
    "recording and a continuous CSV are kept, cut at their last whole record, when the disk fills.\n"
    "Outputs must be regular files and no input's; a scan that acquired nothing writes nothing.\n";

// What the simulated card is and how it is set: by the library's configuration, not by
// options of this program, which runs on the card and on the simulated card alike.
const char *const kSimulatorNote =
    "Simulated card: on the library with the simulated card (the native build, or\n"
    "bin/simulator/vexa.dll in the place of vexa.dll) the card is simulated, its sensor on COM1\n"
    "looking at a room in real time; VEXA_SIM_SCENE=room|empty|wall:DIST, VEXA_SIM_VIRTUAL_CLOCK=1\n"
    "or VEXA_SIM_CONFIG=FILE change that (docs/simulator.md).\n";

// The exit statuses are written out by hand, so a change to the codes the program returns has to
// be repeated here.
const char *const kClosing =
    "While it runs, a line per set-up step, then a progress bar (plain lines when not on a\n"
    "terminal) on the standard error, and at the end the summary; a failed step ends the run\n"
    "naming it and what to check.\n"
    "\n"
    "Raw recording (--raw, --replay): docs/recording.md and the manual page give its layout byte\n"
    "by byte. --replay refuses a header no card's recording holds, naming the field and its byte\n"
    "offset, unless --force.\n"
    "\n"
    "Exit status: 0 done, 1 a step failed, an output was not written at its name or every valid\n"
    "range was 0 mm, 2 bad arguments, 128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM,\n"
    "129 SIGHUP; also SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU; on Windows 130 by Ctrl-C, 149 by\n"
    "Ctrl-Break, 143 by the console closing). Interrupted while acquiring, it\n"
    "switches everything off and writes what it acquired (with --continuous a signal is how it\n"
    "ends: exit status 0); during the set-up, it ends within half a second and writes nothing.\n";

}  // namespace

// The number of samples to acquire, where 0 means no limit and comes only from --continuous. A
// count given by --samples goes before the duration.
std::uint64_t Options::sampleCount() const {
    if (continuous) return 0;
    if (samples != 0) return samples;
    // Only whole periods count: 10 seconds at 30 microseconds give 333333.3, so 333333 samples. A
    // duration shorter than one period would give 0, which callers would take for no limit, so it
    // becomes 1.
    double n = std::floor(durationS * 1e6 / periodUs);
    return n < 1 ? 1 : static_cast<std::uint64_t>(n);
}

// Compares with the spelling typed, so an alias has to be asked for by itself.
bool Options::wasGiven(const std::string &name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

// An unknown name gives false, the same answer as for an option that a replay also acts on.
bool IsScanOnly(const std::string &name) {
    const OptionEntry *entry = Find(name);
    return entry != nullptr && entry->scanOnly;
}

// Starts at 1 to skip the program's name and stops at the first error, leaving the options partly
// set. --help does not cut the reading short: "--help --live-wait" without --live still ends with
// an error.
bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i)
        if (!ParseOne(argc, argv, i, o, error)) return false;
    return CheckTogether(o, error);
}

void PrintHelp(std::FILE *to) {
    // The usage and the introduction end with their own line break, so the additional one in the
    // format makes the blank line after each.
    std::fprintf(to, "%s\n%s\nAcquisition:\n", kUsage, Intro().c_str());
    PrintGroup(to, Group::kAcquisition);
    std::fputs("\nOutput:\n", to);
    PrintGroup(to, Group::kOutput);
    std::fprintf(to, "\n%s\nLive view:\n", kOutputsNote);
    PrintGroup(to, Group::kLive);
    std::fprintf(to, "\n%s\n", kSimulatorNote);
    PrintGroup(to, Group::kProgram);
    std::fprintf(to, "\n%s", kClosing);
}

// The version is joined to the text by the compiler, which requires VEXA_VERSION to be a string
// literal.
void PrintVersion(std::FILE *to) { std::fputs("vexa-scan (vexa) " VEXA_VERSION "\n", to); }

}  // namespace vexa::scan
