// The simulated sensor's response against the library's own range chain: every time word the
// sensor makes, converted by the library with the generated lookup file loaded, gives the
// scene's true range back within the stated bounds.
#if defined(VEXA_SIMULATOR)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "range/combine.h"
#include "range/tables.h"
#include "range_fixture.h"
#include "sim/lookup_gen.h"
#include "sim/response.h"

namespace vexa::sim {
namespace {

// --- The library's chain itself: the generated file loaded, samples converted -------------

// Card 0 open on the scripted host with the generated lookup file loaded through the library.
class SimResponse : public test::BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(VexaOpen(0, nullptr), 0);
        ASSERT_EQ(VexaLoadCalibrationData(0, file.path()), 1);
    }
    // The calibrated ranges the library gives samples of these time words, rows and temperature
    // bytes under the encoding's card settings.
    std::vector<double> Calibrated(const Encoding &e, const std::vector<RawSample> &samples) {
        BoardSlot &slot = Slot(0);
        Store(slot.cardModel, e.cardModel);
        Store(slot.resolutionCode, e.resolutionCode);
        Store(slot.calValue, static_cast<std::int32_t>(e.calValue));
        std::vector<ProcessedSample> out(samples.size());
        EXPECT_EQ(VexaProcessSamples(0, samples.data(), out.data(), static_cast<std::uint32_t>(samples.size())), 1);
        std::vector<double> ranges;
        for (const ProcessedSample &p : out) ranges.push_back(p.range);
        return ranges;
    }
    static RawSample Sample(std::uint32_t word, int row, std::uint8_t tempByte) {
        RawSample r{};
        r.temperatureByte = tempByte;
        r.rowSelector = static_cast<std::uint8_t>(row);
        r.timeWord = word;
        return r;
    }

    ResponseModel model = ResponseModel::Default();
    LookupTables tables = BuildLookup(model);
    test::TempFile file{FormatLookup(tables)};
};

// --- Tests ------------------------------------------------------------------------------------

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
                ASSERT_NEAR(CombineCoarseFine(CoarseCount(w), FineCount(w), static_cast<std::int32_t>(cal)), expect,
                            1e-9)
                    << "s " << s << " skew " << skew << " cal " << cal;
                (FineCount(w) < 0 ? negatives : positives)++;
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
            std::vector<RawSample> samples;
            std::vector<double> truth;
            for (int row : {0, 1, 77, 200, 255}) {
                for (double celsius : {8.0, 30.0, 52.0}) {
                    std::uint8_t tb = TemperatureByte(celsius);
                    double T = TemperatureOfByte(tb);
                    for (double d = model.minRangeMm; d <= model.maxRangeMm; d += 23.9) {
                        samples.push_back(Sample(EncodeTimeWord(e, ResponseOf(model, row, T, d), 0.3), row, tb));
                        truth.push_back(d);
                    }
                }
            }
            const std::vector<double> calibrated = Calibrated(e, samples);
            double worst = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                double err = std::fabs(calibrated[i] - truth[i]);
                worst = std::max(worst, err);
                ASSERT_LE(err, bound) << "model " << cardModel << " code " << code << " row "
                                      << int{samples[i].rowSelector} << " byte " << int{samples[i].temperatureByte}
                                      << " d " << truth[i];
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

    // Loaded by the library (SetUp), every table holds the generated values exactly.
    const TableReader loaded;
    const vexa::LookupTables &back = loaded->tables;
    for (int b = 0; b < kLookupBins; ++b) {
        ASSERT_EQ(back.binRanges[b], tables.binRanges[b]) << b;
        ASSERT_EQ(back.binTemperatures[b], tables.binTemperatures[b]) << b;
        for (int r = 0; r < kLookupRows; ++r)
            ASSERT_EQ(back.uncorrectedRanges[r][b], tables.rows[r][b]) << r << " " << b;
    }
    for (int k = 0; k < kTemperatureCoefficients; ++k)
        EXPECT_EQ(back.temperatureCoefficients[k], tables.coefficients[k]);
    EXPECT_EQ(vexa::Load(Slot(0).sampleRateOffset), tables.sampleRateOffset);
    EXPECT_GE(tables.sampleRateOffset, -20);
    EXPECT_LE(tables.sampleRateOffset, 20);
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
