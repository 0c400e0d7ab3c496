// Range linearisation and temperature compensation on tables built in the test: the worked
// example, the bin search and its zero fallbacks, lookups that would leave the row, the
// resolution scale per card model, and the terms of the temperature polynomial.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "range/correct.h"

using namespace vexa;

namespace {

constexpr std::uint32_t kRow = 7;

std::uint32_t Word(std::uint32_t row, std::uint32_t temperatureByte) { return row | (temperatureByte << 16); }

class RangeCorrect : public ::testing::Test {
protected:
    void SetRow(std::initializer_list<float> entries, std::uint32_t row = kRow) {
        float *e = set->tables.uncorrectedRanges[row];
        std::fill(e, e + kRowBins, 0.0f);
        int i = 0;
        for (float v : entries) e[i++] = v;
        set->derive();
    }
    std::unique_ptr<TableSet> set = std::make_unique<TableSet>();
};

// The worked example: card model 1, resolution code 64, offset 0.5, double range 749.75,
// temperature byte 40, row 1000 2000 3000, BinRanges 100 200 300, BinTemperatures 20, c8 = 2.
class RangeWorkedExample : public RangeCorrect {
protected:
    void SetUp() override {
        LookupTables &t = set->tables;
        for (int b = 0; b < 3; ++b) {
            t.binRanges[b] = 100.0f * (b + 1);
            t.binTemperatures[b] = 20.0f;
        }
        t.temperatureCoefficients[8] = 2.0f;
        SetRow({1000, 2000, 3000});
    }
};

TEST_F(RangeWorkedExample, CardModel1) {
    const double T = SampleTemperature(40);
    EXPECT_NEAR(T, 29.4398, 1e-12);
    EXPECT_NEAR(TemperatureCorrection(set->tables, T, 150.05, 1, 0.5005), 1.6233710, 5e-8);
    const double r = CorrectRange(*set, 0, Word(kRow, 40), 64, 0.5, 749.75, 1);
    EXPECT_NEAR(r, 148.4266290, 5e-8);
    EXPECT_NEAR(r + 1.6233710, 150.05, 5e-8);  // R
}

TEST_F(RangeWorkedExample, CardModel0ExtrapolatesBelowTheFirstBin) {
    // x = 751.5 - 2, s = 749.5, l = 1, w = -0.2505, R = 74.95.
    const double r = CorrectRange(*set, 751, Word(kRow, 40), 128, 0.5, 123456.0, 0);
    EXPECT_NEAR(r, 74.95 - 1.6233710, 5e-8);
}

// BinRanges 10 b + 5; bin temperatures that of temperature byte 25 to single precision, so that
// with coefficients 0 the correction stays below 1e-6.
class RangeBins : public RangeCorrect {
protected:
    void SetUp() override {
        for (int b = 0; b < kBinCapacity; ++b) {
            set->tables.binRanges[b] = 10.0f * b + 5.0f;
            set->tables.binTemperatures[b] = static_cast<float>(SampleTemperature(kByte));
        }
    }
    // Card model 1, code 128, no offset: the scaled value is the double range.
    double At(double s) { return CorrectRange(*set, 0, Word(kRow, kByte), 128, 0.0, s, 1); }
    static constexpr std::uint32_t kByte = 25;
};

TEST_F(RangeBins, SearchAndFallbacks) {
    struct Case {
        const char *what;
        std::vector<float> row;
        double s;
        double range;
    };
    std::vector<float> rising(63);
    for (int i = 0; i < 63; ++i) rising[i] = 100.0f * (i + 1);
    std::vector<float> lastOnly(63, 0.0f);
    lastOnly[62] = 100.0f;
    const Case cases[] = {
        {"below the first entry: bins 0 and 1, weight below 0", {100, 200, 300}, 75, 2.5},
        {"at the first entry: weight 0", {100, 200, 300}, 100, 5},
        {"between bins 1 and 2", {100, 200, 300}, 250, 20},
        {"above every positive entry: the last two, weight above 1", {100, 200, 300}, 400, 35},
        {"first bin 0: the pair moves right", {0, 100, 200}, 50, 10},
        {"upper entry 0: the pair moves left", {-100, -50, 0, 100}, -10, 23},
        {"moved left onto a zero entry", {0, -50, 0, 100}, -10, 0},
        {"moved right, then left onto zero", {0, 0, 0, 100}, -10, 0},
        {"equal entries: weight 0", {100, 100, 300}, 90, 5},
        {"unsorted row: the first entry that reaches the value", {100, 300, 200, 400}, 350, 32.5},
        {"unsorted row, early bin", {100, 300, 200, 400}, 250, 12.5},
        {"the last bin of a full row", rising, 6250, 620},
        {"row of zeros, value 0", {}, 0, 0},
        {"row of zeros, value below 0", {}, -5, 0},
        // Lookups that would need an entry outside the row: range 0.
        {"row of zeros, positive value (no file loaded)", {}, 5, 0},
        {"63 positive entries all below the value", rising, 1e9, 0},
        {"single bin, value below it: moving left leaves the row", {100}, 50, 0},
        {"single bin, value above it", {100}, 150, 0},
        {"moving right past bin 62", lastOnly, 50, 0},
    };
    // The row after it in memory starts with an entry, so that reading past bin 62 would show.
    set->tables.uncorrectedRanges[kRow + 1][0] = 1e6f;
    for (const Case &c : cases) {
        float *e = set->tables.uncorrectedRanges[kRow];
        std::fill(e, e + kRowBins, 0.0f);
        std::copy(c.row.begin(), c.row.end(), e);
        set->derive();
        EXPECT_NEAR(At(c.s), c.range, 1e-6) << c.what;
    }
}

TEST_F(RangeBins, ValuesThatAreNotFiniteOrCodeZeroGiveZero) {
    SetRow({100, 200, 300});
    EXPECT_EQ(CorrectRange(*set, 150, Word(kRow, 0), 0, 0.0, 150.0, 1), 0.0);
    EXPECT_EQ(CorrectRange(*set, 150, Word(kRow, 0), 0, 0.0, 150.0, 0), 0.0);
    EXPECT_EQ(CorrectRange(*set, 0, Word(kRow, 0), 128, 0.0, NAN, 1), 0.0);
    EXPECT_EQ(CorrectRange(*set, 0, Word(kRow, 0), 128, 0.0, INFINITY, 1), 0.0);
    EXPECT_EQ(CorrectRange(*set, 0, Word(kRow, 0), 128, 0.0, -INFINITY, 1), 0.0);
    // Card model 0 reads the integer range only.
    EXPECT_NE(CorrectRange(*set, 150, Word(kRow, 0), 128, 0.0, NAN, 0), 0.0);
}

TEST_F(RangeBins, OnlyTheRowSelectorAndTemperatureBitsAreRead) {
    SetRow({100, 200, 300});
    const double r = CorrectRange(*set, 0, Word(kRow, 40), 128, 0.0, 150.0, 1);
    EXPECT_EQ(CorrectRange(*set, 0, Word(kRow, 40) | 0xFF00FF00u, 128, 0.0, 150.0, 1), r);
    EXPECT_NE(CorrectRange(*set, 0, Word(kRow, 41), 128, 0.0, 150.0, 1), r);
    EXPECT_EQ(CorrectRange(*set, 0, Word(kRow + 1, 40), 128, 0.0, 150.0, 1), 0.0);
}

TEST_F(RangeBins, ResolutionScaleAndAdjustmentPerCardModel) {
    // A linear row: entry b at 4000 (b + 1), BinRanges 40 (b + 1), so R = s / 100.
    for (int b = 0; b < kRowBins; ++b) {
        set->tables.uncorrectedRanges[kRow][b] = 4000.0f * (b + 1);
        set->tables.binRanges[b] = 40.0f * (b + 1);
    }
    set->derive();
    struct Case {
        std::int32_t model;
        std::int32_t code;
        double s;  // from integer range 1000 or double range 1000.25, offset 0.5
    };
    const Case cases[] = {
        {0, 128, 998.5},      {0, 64, 999.5 * 2},    {0, 32, 999.5 * 4},   {0, 16, 1000.5 * 8}, {0, 8, 1000.5 * 16},
        {0, 4, 1000.5 * 32},  {0, 2, 1000.5 * 64},   {0, 1, 1000.5 * 128}, {1, 128, 1000.75},   {1, 64, 1000.75 * 2},
        {1, 32, 1000.75 * 4}, {1, 1, 1000.75 * 128}, {255, 128, 1000.75},
    };
    for (const Case &c : cases) {
        const double r = CorrectRange(*set, 1000, Word(kRow, kByte), c.code, 0.5, 1000.25, c.model);
        EXPECT_NEAR(r, c.s / 100, 1e-6) << "model " << c.model << " code " << c.code;
    }
}

TEST(RangeTemperature, EachCoefficientWeighsItsTerm) {
    auto set = std::make_unique<TableSet>();
    LookupTables &t = set->tables;
    t.binTemperatures[2] = 10.0f;
    t.binTemperatures[3] = 30.0f;
    const double T = 31.5, R = 500.0, w = 0.25;
    const double ref = 15.0;
    const double h = (T - ref) * 13.846;
    const double g = (R - 327.68) * 0.390625;
    const double terms[9] = {g * g / 8192,
                             g / 64,
                             h * h / 16384,
                             h / 32,
                             g * g * h * h / 67108864.0,
                             g * g * h / 262144.0,
                             g * h * h / 524288.0,
                             g * h / 4096,
                             1};
    for (int k = 0; k < 9; ++k) {
        std::fill(t.temperatureCoefficients, t.temperatureCoefficients + kCoefficients, 0.0f);
        t.temperatureCoefficients[k] = 1.5f;
        const double expected = 0.005 * (2.46875 * h + 1.5 * terms[k]);
        EXPECT_NEAR(TemperatureCorrection(t, T, R, 3, w), expected, 1e-12 * std::fabs(expected)) << "c" << k;
    }
    // At the reference temperature and R = 327.68 only c8 remains.
    for (int k = 0; k < 9; ++k) t.temperatureCoefficients[k] = 3.0f + k;
    EXPECT_DOUBLE_EQ(TemperatureCorrection(t, ref, 327.68, 3, w), 0.005 * 11.0);
    // All coefficients 0 still correct linearly in h.
    std::fill(t.temperatureCoefficients, t.temperatureCoefficients + kCoefficients, 0.0f);
    EXPECT_DOUBLE_EQ(TemperatureCorrection(t, T, R, 3, w), 0.005 * 2.46875 * h);
}

}  // namespace
