// The simulated sensor's response against a straight reading of the library's range chain:
// every time word the sensor makes, decoded, scaled and corrected with the generated lookup
// file, gives the scene's true range back within the stated bounds.
#if defined(VEXA_SIMULATOR)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/lookup_gen.h"
#include "sim/response.h"

namespace vexa::sim {
namespace {

// --- The library's chain, written out directly from its rules --------------------------------

double Combine(int a, int b, int c) {
    double q = c * 0.25, f = static_cast<double>(b) / c;
    int n;
    if (b >= 0) {
        if (b <= 1.5 * q) n = (a + 1) / 4;
        else if (b <= 2.5 * q) n = a / 4;
        else if (b <= 3.5 * q) n = (a - 1) / 4;
        else if (b <= 4.5 * q) n = (a - 2) / 4;
        else n = a;
    } else {
        if (b <= -2.5 * q) n = (a + 1) / 4 + 1;
        else if (b <= -1.5 * q) n = a / 4 + 1;
        else if (b <= -0.5 * q) n = (a - 1) / 4 + 1;
        else n = (a - 2) / 4 + 1;
    }
    return n + f;
}

int FineOf(std::uint32_t w) { return static_cast<int>(w & 0x1FFF) - ((w & 0x1000) ? 0x2000 : 0); }
int CoarseOf(std::uint32_t w) { return static_cast<int>((w >> 13) & 0x3FFFF); }

// Parses the file text into tables, as the loader reads it: the bin line, then the rest.
LookupTables Parse(const std::string &text, int *binCount) {
    LookupTables t;
    std::istringstream in(text);
    std::string binLine;
    std::getline(in, binLine);
    std::istringstream bins(binLine);
    int n = 0;
    float v;
    while (bins >> v) t.binRanges[n++] = v;
    *binCount = n;
    for (int b = 0; b < n; ++b) in >> t.binTemperatures[b];
    for (auto &c : t.coefficients) in >> c;
    t.rows.resize(kLookupRows);
    for (auto &row : t.rows)
        for (int b = 0; b < n; ++b) in >> row[b];
    in >> t.sampleRateOffset;
    return t;
}

double Correction(const LookupTables &t, double T, double R, int l, double w) {
    const auto &c = t.coefficients;
    double ref = (t.binTemperatures[l] - t.binTemperatures[l - 1]) * w + t.binTemperatures[l - 1];
    double h = (T - ref) * 13.846, g = (R - 327.68) * 0.390625;
    double sum = c[0] * g * g / 8192.0 + 2.46875 * h + c[1] * g / 64.0 + c[2] * h * h / 16384.0 + c[3] * h / 32.0 +
                 c[4] * g * g * h * h / 67108864.0 + c[5] * g * g * h / 262144.0 + c[6] * g * h * h / 524288.0 +
                 c[7] * g * h / 4096.0 + c[8];
    return sum * 0.005;
}

// Time word to calibrated range, for rows whose entries are all positive.
double Calibrated(const LookupTables &t, const Encoding &e, std::uint32_t word, int row, std::uint8_t tempByte) {
    double time = Combine(CoarseOf(word), FineOf(word), static_cast<int>(e.calValue));
    double u = time * (e.cardModel == 0 ? kModel0Factor : kModel1Factor);
    double x;
    if (e.cardModel == 0) {
        x = std::trunc(u) + t.sampleRateOffset;
        x -= e.resolutionCode == 128 ? 2 : (e.resolutionCode == 64 || e.resolutionCode == 32) ? 1 : 0;
    } else {
        x = u + t.sampleRateOffset;
    }
    double s = x * (128.0 / e.resolutionCode);
    const auto &r = t.rows[row];
    int l = 1;
    while (l < kLookupBins - 1 && r[l] < s) ++l;
    double w = (s - r[l - 1]) / (r[l] - r[l - 1]);
    double R = (t.binRanges[l] - t.binRanges[l - 1]) * w + t.binRanges[l - 1];
    return R - Correction(t, TemperatureOfByte(tempByte), R, l, w);
}

// --- Tests ------------------------------------------------------------------------------------

class SimResponse : public ::testing::Test {
protected:
    ResponseModel model = ResponseModel::Default();
    LookupTables tables = BuildLookup(model);
};

// The coarse/fine encoding is exact: the combination recovers the fine-unit time for every
// latching skew the encoder allows, across period edges, with both signs of the fine count.
TEST_F(SimResponse, TimeWordCombinesBackToTheEncodedTime) {
    int negatives = 0, positives = 0;
    for (std::uint32_t cal : {600u, 800u, 1000u}) {
        Encoding e{1, 128, 0.0, cal};
        for (double s = 0; s < 130000; s += 7.77) {
            double expect = std::llround(s / kModel1Factor * cal) / static_cast<double>(cal);
            for (double skew : {-0.45, -0.2, 0.0, 0.2, 0.45}) {
                std::uint32_t w = EncodeTimeWord(e, s, skew);
                ASSERT_EQ(w >> 31, 0u);
                ASSERT_NEAR(Combine(CoarseOf(w), FineOf(w), static_cast<int>(cal)), expect, 1e-9)
                    << "s " << s << " skew " << skew << " cal " << cal;
                (FineOf(w) < 0 ? negatives : positives)++;
            }
        }
    }
    EXPECT_GT(negatives, 1000);
    EXPECT_GT(positives, 1000);
}

// The whole inversion: scene range -> time word -> calibrated range, on both card models, at
// every resolution code, over rows, temperatures and the sensor's whole range.
TEST_F(SimResponse, CalibratedRangeRecoversTheTrueRange) {
    double interpolation = LookupInterpolationBoundMm(model);
    double worstInterpolation = 0;
    for (int cardModel : {0, 1}) {
        for (int code : {1, 2, 4, 8, 16, 32, 64, 128}) {
            Encoding e{cardModel, code, model.sampleRateOffset, 800};
            double bound = interpolation + QuantisationBoundMm(model, e) + 1e-3;
            double worst = 0;
            for (int row : {0, 1, 77, 200, 255}) {
                for (double celsius : {8.0, 30.0, 52.0}) {
                    std::uint8_t tb = TemperatureByte(celsius);
                    double T = TemperatureOfByte(tb);
                    for (double d = model.minRangeMm; d <= model.maxRangeMm; d += 23.9) {
                        std::uint32_t w = EncodeTimeWord(e, ResponseOf(model, row, T, d), 0.3);
                        double err = std::fabs(Calibrated(tables, e, w, row, tb) - d);
                        worst = std::max(worst, err);
                        ASSERT_LE(err, bound) << "model " << cardModel << " code " << code << " row " << row
                                              << " T " << T << " d " << d;
                    }
                }
            }
            if (code == 128 && cardModel == 1) worstInterpolation = worst;
        }
    }
    // The bound is close to what the lookup really does, not a loose guess.
    EXPECT_GT(worstInterpolation, 0.3 * interpolation);
    EXPECT_LT(interpolation, 0.3);
}

// Temperature matters: without the correction the same samples miss by millimetres.
TEST_F(SimResponse, TemperatureShiftIsLargeEnoughToMatter) {
    std::uint8_t cold = TemperatureByte(10.0);
    double T = TemperatureOfByte(cold);
    EXPECT_GT(std::fabs(ApparentRange(model, T, 3000) - 3000), 3.0);
    EXPECT_NEAR(ApparentRange(model, T, 3000) - TemperatureShift(model, T, ApparentRange(model, T, 3000)), 3000, 1e-9);
}

TEST_F(SimResponse, ScaledRangeRisesStrictlyOnEveryRow) {
    for (int row = 0; row < kLookupRows; ++row) {
        double last = ScaledRange(model, row, -50);
        for (double r = -49; r < 12500; r += 1) {
            double s = ScaledRange(model, row, r);
            ASSERT_GT(s, last) << "row " << row << " r " << r;
            last = s;
        }
        ASSERT_GT(ScaledRange(model, row, 0), 0) << "first bin must be positive";
    }
}

TEST_F(SimResponse, FileHasTheLibrarysLayoutAndReadsBackExactly) {
    std::string text = FormatLookup(tables);
    std::string binLine = text.substr(0, text.find('\n'));
    EXPECT_EQ(binLine.find('\t'), std::string::npos);
    EXPECT_EQ(binLine.find("  "), std::string::npos);
    EXPECT_NE(binLine.back(), ' ');
    EXPECT_EQ(text.find(','), std::string::npos);  // no locale decimal commas
    std::istringstream all(text);
    std::size_t values = 0;
    std::string tok;
    while (all >> tok) {
        char *end = nullptr;
        std::strtod(tok.c_str(), &end);
        ASSERT_EQ(*end, '\0') << tok;
        ++values;
    }
    EXPECT_EQ(values, 63u + 63u + 9u + 256u * 63u + 1u);

    int n = 0;
    LookupTables back = Parse(text, &n);
    EXPECT_EQ(n, kLookupBins);
    EXPECT_EQ(back.binRanges, tables.binRanges);
    EXPECT_EQ(back.binTemperatures, tables.binTemperatures);
    EXPECT_EQ(back.coefficients, tables.coefficients);
    EXPECT_EQ(back.rows, tables.rows);
    EXPECT_EQ(back.sampleRateOffset, tables.sampleRateOffset);
    EXPECT_GE(back.sampleRateOffset, -20);
    EXPECT_LE(back.sampleRateOffset, 20);
}

TEST(SimTemperature, ByteRoundTrip) {
    EXPECT_EQ(TemperatureByte(TemperatureOfByte(40)), 40);
    EXPECT_EQ(TemperatureByte(-100), 0);
    EXPECT_EQ(TemperatureByte(1000), 255);
    EXPECT_EQ(TemperatureByte(std::nan("")), 0);
}

}  // namespace
}  // namespace vexa::sim

#endif
