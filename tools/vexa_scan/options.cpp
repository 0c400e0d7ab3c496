#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

#include "live/live_view.h"
#include "outputs.h"

namespace vexa::scan {

namespace {

// The options that take a value.
const std::string kValued[] = {"--samples", "--duration", "--period", "--f-value",      "--motor1", "--motor2",
                               "--lookup",  "--com",      "--baud",   "--cal-value",    "--out",    "--format",
                               "--raw",     "--replay",   "--scene",  "--summary-json", "--live"};
// The options without a value.
const std::string kFlags[] = {
    "--help",          "-h",          "--version",   "--force", "--no-overwrite", "--no-sim-sensor",
    "--virtual-clock", "--live-wait", "--continuous"};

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
        if (f == "csv") o.csv = true;
        else if (f == "ply") o.ply = true;
        else if (f == "pcd") o.pcd = true;
        else if (f == "svg") o.svg = true;
        else if (f != "none") return false;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

bool Scene(const std::string &text, Options &o) {
    if (text == "room") {
        o.scene = 0;
        return true;
    }
    if (text.rfind("wall:", 0) == 0 && Number(text.substr(5), o.wallMm) && std::isfinite(o.wallMm) && o.wallMm > 0) {
        o.scene = 1;
        return true;
    }
    return false;
}

const char *kLiveHelp =
    "Live view:\n"
    "  --live [HOST:]PORT serve a page at http://HOST:PORT/ that shows the scan while it is taken\n"
    "                     (the view from above filling in, the panorama, the progress figures,\n"
    "                     then the summary), and afterwards until Ctrl-C; also with --replay.\n"
    "                     HOST defaults to 127.0.0.1 (this machine only; another address is\n"
    "                     warned about), [ADDR] for IPv6; PORT 0 takes a free port\n"
    "  --live-wait        begin (the set-up, then acquiring) only once a page is open\n";
const char *kNoLiveHelp =
    "Live view:\n"
    "  --live [HOST:]PORT not in this build, which was configured without Boost's headers\n"
    "                     (Debian's libboost-dev); the Windows build has none\n"
    "  --live-wait        with --live\n";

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

bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        auto take = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto bad = [&](const char *what) {
            error = "bad value '" + value + "' for " + arg + ": " + what;
            return false;
        };
        bool flag = std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags);
        if (!flag && std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
            error = (arg.rfind("-", 0) == 0 ? "unknown option " : "unknown argument ") + arg;
            return false;
        }
        if (!o.wasGiven(arg)) o.given.push_back(arg);
        if (flag && hasValue) {
            error = arg + " takes no value";
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--force") {
            o.force = true;
        } else if (arg == "--no-overwrite") {
            o.noOverwrite = true;
        } else if (arg == "--no-sim-sensor") {
            o.simSensor = false;
        } else if (arg == "--virtual-clock") {
            o.virtualClock = true;
        } else if (arg == "--live-wait") {
            o.liveWait = true;
        } else if (arg == "--continuous") {
            o.continuous = true;
        } else if (!take()) {
            error = "missing value for " + arg;
            return false;
        } else if (arg == "--samples") {
            if (!Number(value, o.samples) || o.samples == 0) return bad("a whole number of samples, 1 or more");
        } else if (arg == "--duration") {
            if (!Number(value, o.durationS) || !std::isfinite(o.durationS) || o.durationS <= 0 || o.durationS > 1e6)
                return bad("seconds, above 0");
            o.samples = 0;
        } else if (arg == "--period") {
            if (!Number(value, o.periodUs) || o.periodUs == 0) return bad("microseconds, 1 or more");
        } else if (arg == "--f-value") {
            if (!Number(value, o.fValue)) return bad("a 32-bit whole number");
        } else if (arg == "--motor1" || arg == "--motor2") {
            std::uint32_t p;
            if (!Number(value, p) || p > 255) return bad("a power from 0 to 255");
            (arg == "--motor1" ? o.motor1 : o.motor2) = p;
        } else if (arg == "--lookup") {
            o.lookup = value;
        } else if (arg == "--com") {
            if (!Number(value, o.com) || o.com < 1 || o.com > 99999999) return bad("a COM port number, 1 or more");
        } else if (arg == "--baud") {
            if (!Number(value, o.baud) || o.baud == 0) return bad("a baud rate");
        } else if (arg == "--cal-value") {
            if (!Number(value, o.calValue)) return bad("a whole number (a good card measures 600 to 1000)");
            o.calValueGiven = true;
        } else if (arg == "--out") {
            if (value.empty()) return bad("a file name prefix");
            o.out = value;
        } else if (arg == "--format") {
            if (!Formats(value, o)) return bad("a comma-separated list of csv, ply, pcd, svg (or none)");
        } else if (arg == "--raw") {
            if (value.empty()) return bad("a file name");
            o.raw = value;
        } else if (arg == "--replay") {
            if (value.empty()) return bad("a file name");
            o.replay = value;
        } else if (arg == "--summary-json") {
            if (value.empty()) return bad("a file name, or - for the standard output");
            o.summaryJson = value;
        } else if (arg == "--scene") {
            if (!Scene(value, o)) return bad("room, or wall:DISTANCE with the distance in mm");
        } else if (arg == "--live") {
            if (value.empty()) return bad("[HOST:]PORT");
            o.live = value;
        }
    }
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

void PrintHelp(std::FILE *to) {
    std::fputs(
        "usage: vexa-scan [options]\n"
        "       vexa-scan --replay FILE [--lookup FILE] [--out PREFIX] [--format LIST] [--summary-json FILE]\n"
        "\n"
        "Acquires a calibrated scan with the Vexa card and its QV7200 sensor, end to end: opens the\n"
        "sensor's COM port and the card, loads the lookup file, sends the sensor its sample period,\n"
        "calibrates the card's fine counter, zeroes the encoders, loads the sampling set-up, switches\n"
        "laser, motors and sampling on, fetches and converts the samples, and switches everything off\n"
        "and closes it again, also on Ctrl-C and on every error. Built with the simulator, the card is\n"
        "the simulated one and the simulated sensor is put on the COM port, looking at a room.\n"
        "\n"
        "Before the set-up it checks what would make the scan meaningless or its result lost: the\n"
        "lookup file must be complete and numeric and look like a calibration, a cal value given\n"
        "must lie from 600 to 1000, and the outputs must be writable. A scan whose valid samples\n"
        "all convert to 0 mm ends with a warning and exit status 1.\n"
        "\n"
        "Acquisition:\n"
        "  --samples N        samples to acquire (default: --duration's worth)\n"
        "  --duration S       seconds of sampling at --period (default 10)\n"
        "  --continuous       acquire until Ctrl-C, SIGTERM or SIGHUP, then switch everything off,\n"
        "                     write the outputs and the summary and end with exit status 0. The\n"
        "                     CSV and the --raw recording take every sample as it comes (on disk,\n"
        "                     under their temporary names, as they go); the PLY and PCD files keep\n",
        to);
    std::fprintf(to,
                 "                     an evenly thinned set of at most %zu points and the picture's view\n"
                 "                     from above at most %zu, so that memory stays flat however long it\n",
                 kContinuousCloudPoints, kTopViewPoints);
    std::fputs(
        "                     runs. time_s counts the samples received (an overflow's lost ones not)\n"
        "  --period US        sample period in microseconds (default 100; card model 0 takes 20 or\n"
        "                     more, model 1 5 or more, both at most 9999999)\n"
        "  --f-value F        the sensor's F value (default 650)\n"
        "  --motor1 P         power 0-255 of motor 1, the pan axis (default 26)\n"
        "  --motor2 P         power 0-255 of motor 2, the tilt axis (default 255)\n"
        "  --lookup FILE      calibration lookup file (default: qv7200-sim.lut, the simulated\n"
        "                     sensor's, looked for beside the program, in ../share/vexa and in the\n"
        "                     source tree's data/)\n"
        "  --com N            the sensor's COM port (default 1)\n"
        "  --baud RATE        its baud rate (default 9600)\n"
        "  --cal-value V      use this cal value instead of measuring it (VexaSetCalValue); it must\n"
        "                     lie from 600 to 1000, as a calibration accepts, unless --force\n"
        "  --force            go on all the same with a --cal-value outside 600 to 1000, or with a\n"
        "                     lookup file that no real calibration is (ranges that do not increase\n"
        "                     from bin to bin, a row of zeros, a last value cut short); with\n"
        "                     --replay, replay a recording whose header no card's recording holds\n"
        "                     (see below)\n"
        "\n"
        "Output:\n"
        "  --out PREFIX       write PREFIX.csv, PREFIX.ply, PREFIX.pcd, PREFIX.svg (default prefix:\n"
        "                     scan)\n"
        "  --format LIST      which of csv,ply,pcd,svg to write (default csv,ply,svg; none for none)\n"
        "                     csv: one row per sample, the units in the header: index,\n"
        "                          angle1_rad, angle2_rad, range_mm (0 where invalid),\n"
        "                          temperature_c, signal (0-255), row_selector, status, invalid,\n"
        "                          time_s (seconds since the first sample: index x sample period;\n"
        "                          the card's records carry no time), x_mm, y_mm, z_mm (the point,\n"
        "                          as in the PLY file but in mm; empty where the sample is no point:\n"
        "                          invalid, or a range of 0)\n"
        "                     ply: the valid samples as points (x, y, z in metres; x ahead, y left,\n"
        "                          z up), with signal (0-255) as a property\n"
        "                     pcd: the same points as binary PCD v0.7 (x, y, z float metres,\n"
        "                          intensity float: the signal), for PCL and Open3D\n"
        "                     svg: the scan seen from above (the samples within 10 degrees of the\n"
        "                          horizontal, with a grid in metres) and a panorama of range\n"
        "                          against the two angles\n"
        "  --raw FILE         also record the raw sample stream, for --replay\n"
        "  --summary-json FILE  also write the summary as JSON (- for the standard output; the\n"
        "                     summary's text then goes to the standard error): the exit status,\n"
        "                     the counts, range_mm and temperature_c statistics, the cal value\n"
        "                     and its source, the files written and the warnings\n"
        "  --no-overwrite     refuse, before the set-up, to replace outputs that exist\n"
        "  --replay FILE      convert a raw recording again instead of scanning: the samples go\n"
        "                     through VexaProcessSamples with the recorded card settings on the\n"
        "                     card the library finds (the simulated one where the simulator is\n"
        "                     built in: no hardware needed) and the lookup file given; the options\n"
        "                     of the acquisition and the simulated scanner do not apply (it says so)\n"
        "\n"
        "Every output is written to a new temporary file beside it (NAME.XXXXXX.part, never a file\n"
        "or link that was there before) and renamed when complete: it replaces a file of the same\n"
        "name (the summary says which it replaced) unless --no-overwrite. A scan that acquired\n"
        "nothing writes nothing and leaves earlier files as they are.\n"
        "\n",
        to);
    std::fputs(live::LiveView::Available() ? kLiveHelp : kNoLiveHelp, to);
    std::fputs(
        "\n"
        "Simulated scanner (builds with the simulator):\n"
        "  --scene S          room (default), or wall:DIST for a flat wall DIST mm ahead\n"
        "  --virtual-clock    run the card's clock virtually: pauses and sampling take no real time\n"
        "  --no-sim-sensor    do not put the simulated sensor on the COM port (use a real port)\n"
        "\n"
        "  --help             this text\n"
        "  --version          the program's version\n"
        "\n"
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
        "130 interrupted by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP (the terminal closed).\n"
        "Interrupted while acquiring, it switches sampling, laser and motors off and writes\n"
        "what was acquired until then (with --continuous a signal is how it ends: exit status 0);\n"
        "interrupted during the set-up, within half a second and writing nothing.\n",
        to);
}

void PrintVersion(std::FILE *to) { std::fputs("vexa-scan (vexa) " VEXA_VERSION "\n", to); }

}  // namespace vexa::scan
