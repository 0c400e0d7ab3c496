// vexa-mklookup: writes the calibration lookup file that matches the simulated QV7200, the file
// the library then loads with VexaLoadCalibrationData to turn the simulated sensor's samples
// into millimetres. data/qv7200-sim.lut is this program's output for the default scanner.
#include <cstdio>
#include <cstring>
#include <string>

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
        "  --out FILE   where to write it (default: qv7200-sim.lut)\n"
        "  --help       this text\n"
        "\n"
        "Exit status: 0 written, 1 the file could not be written, 2 bad arguments.\n",
        to);
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = "qv7200-sim.lut";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        std::fprintf(stderr, "vexa-mklookup: unknown argument '%s'\n\n", argv[i]);
        Usage(stderr);
        return 2;
    }
    if (VexaSimWriteLookupFile(out.c_str()) != 1) {
        std::fprintf(stderr, "vexa-mklookup: cannot write '%s': check that its folder exists and is writable\n",
                     out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
