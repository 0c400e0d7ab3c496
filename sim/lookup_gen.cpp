/*
 * Samples the response model's ScaledRange at every row and bin, then turns the table into text
 * and writes it to disk. BuildLookup supplies the numbers, FormatLookup fixes the order of the
 * lines, and WriteLookupFile runs both before it opens the path.
 */
#include "sim/lookup_gen.h"

#include <charconv>
#include <cstdio>

namespace vexa::sim {

namespace {

void Append(std::string &out, float v) {
    char buf[32];
    // 32 characters hold the shortest form of any float, so the error code is not checked.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendLine(std::string &out, const float *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        Append(out, v[i]);
    }
    out += '\n';
}

}  // namespace

LookupTables BuildLookup(const ResponseModel &m) {
    LookupTables t;
    for (int b = 0; b < kLookupBins; ++b) {
        t.binRanges[b] = m.binRange(b);
        t.binTemperatures[b] = m.referenceTemperature;
    }
    t.coefficients = m.coefficients;
    t.rows.resize(kLookupRows);
    // For row 0, bin 0 the default model gives 10 * (0 + 180 + 30 + 0 + 15) = 2250.
    for (int r = 0; r < kLookupRows; ++r)
        for (int b = 0; b < kLookupBins; ++b)
            t.rows[r][b] = static_cast<float>(ScaledRange(m, r, static_cast<double>(t.binRanges[b])));
    t.sampleRateOffset = m.sampleRateOffset;
    return t;
}

std::string FormatLookup(const LookupTables &t) {
    std::string out;
    out.reserve(200000);
    AppendLine(out, t.binRanges.data(), t.binRanges.size());
    AppendLine(out, t.binTemperatures.data(), t.binTemperatures.size());
    AppendLine(out, t.coefficients.data(), t.coefficients.size());
    for (const auto &row : t.rows) AppendLine(out, row.data(), row.size());
    float offset = static_cast<float>(t.sampleRateOffset);
    AppendLine(out, &offset, 1);
    return out;
}

bool WriteLookupFile(const ResponseModel &m, const std::string &path) {
    std::string text = FormatLookup(BuildLookup(m));
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing comes first in the expression so that it also happens after a short write; a failed
    // final flush gives false too.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace vexa::sim
