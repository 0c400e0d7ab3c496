// The calibration lookup file that inverts the simulated sensor's response (sim/response.h).
//
// Bin b lies at calibrated range b * binStepMm (0 to 12.4 m for the default scanner); entry b of
// row r is ScaledRange(r, binRange(b)), the scaled range at which the sensor reports that range
// at the reference temperature; every bin has that reference temperature; the nine temperature
// coefficients and the sample-rate offset are the model's. The text layout is the one the
// library reads: the bin line (63 values separated by single spaces, then LF), then the bin
// temperatures, the coefficients, each row and the offset, one group per line. Numbers are
// written in the shortest form that reads back as the same float, independent of the locale.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/response.h"

namespace vexa::sim {

struct LookupTables {
    std::array<float, kLookupBins> binRanges{};
    std::array<float, kLookupBins> binTemperatures{};
    std::array<float, kTemperatureCoefficients> coefficients{};
    std::vector<std::array<float, kLookupBins>> rows;  // kLookupRows rows
    double sampleRateOffset = 0;
};

LookupTables BuildLookup(const ResponseModel &m);
std::string FormatLookup(const LookupTables &t);
// Writes FormatLookup(BuildLookup(m)) to path. False when the file cannot be written.
bool WriteLookupFile(const ResponseModel &m, const std::string &path);

}  // namespace vexa::sim
