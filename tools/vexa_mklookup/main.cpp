// vexa-mklookup: writes the calibration lookup file that matches the simulated QV7200, the file
// the library then loads with VexaLoadCalibrationData to turn the simulated sensor's samples
// into millimetres. data/qv7200-sim.lut is this program's output for the default scanner.
#include <cstdio>
#include <cstring>
#include <string>

#include "files.h"
#include "vexa_sim.h"

namespace {

void Usage(std::FILE *to) {
    std::fputs(
        "usage: vexa-mklookup [--out FILE]\n"
        "\n"
        "Writes the calibration lookup file of the simulated QV7200 sensor: 63 bins 200 mm apart\n"
        "(0 to 12.4 m), 256 rows (one per row selector) of the scaled uncorrected range at each\n"
        "bin, the bins' reference temperature (30 C), the nine temperature coefficients and the\n"
        "sample-rate offset, in the text layout VexaLoadCalibrationData reads.\n"
        "\n"
        "  --out FILE   where to write it (default: qv7200-sim.lut); written under a temporary\n"
        "               name beside it and renamed when complete, replacing a file of that name\n"
        "  --help       this text\n"
        "  --version    the program's version\n"
        "\n"
        "Exit status: 0 written, 1 the file could not be written, 2 bad arguments.\n",
        to);
}

int Bad(const std::string &message) {
    std::fprintf(stderr, "vexa-mklookup: %s (see vexa-mklookup --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = "qv7200-sim.lut";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("vexa-mklookup (vexa) " VEXA_VERSION);
            return 0;
        }
        if (arg == "--out" || arg.rfind("--out=", 0) == 0) {
            if (arg == "--out" && i + 1 >= argc) return Bad("missing value for --out");
            std::string value = arg == "--out" ? argv[++i] : arg.substr(6);
            if (value.empty()) return Bad("bad value '' for --out: a file name");
            out = value;
            continue;
        }
        return Bad((arg.rfind("-", 0) == 0 ? "unknown option " : "unknown argument ") + arg);
    }
    // Under a temporary name first, so that a failed write never leaves half a file in its place.
    bool replaced = false;
    std::string error;
    auto write = [](const std::string &path) { return VexaSimWriteLookupFile(path.c_str()) == 1; };
    if (!vexa::scan::WriteByName(out, write, replaced, error)) {
        std::fprintf(stderr, "vexa-mklookup: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
