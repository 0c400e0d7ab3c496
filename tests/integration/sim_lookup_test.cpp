// The shipped lookup file of the simulated sensor is the generator's output, and the library's
// own conversion (VexaLoadCalibrationData, VexaProcessSamples) inverts the sensor's response
// with it, on both card models and at every resolution code.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_sim_fixture.h"
#include "sim/lookup_gen.h"
#include "sim/response.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

using namespace vexa::sim;

// Closes a loop between the data file, the simulator's generator and the library's conversion. The
// first test compares the file with freshly generated text. The second turns known distances into
// raw records through the simulator's response, has the library convert them back with the file
// loaded, and compares the ranges with the distances it began with. Both start from
// ResponseModel::Default(), so a change to that model also calls for a regenerated file.
const std::string kShipped = std::string(VEXA_SOURCE_DIR) + "/data/qv7200-sim.lut";

TEST(SimLookupFile, ShippedFileIsTheGeneratorsOutput) {
    // Binary mode keeps the line ends as they are stored, since the comparison below is byte for
    // byte.
    std::ifstream in(kShipped, std::ios::binary);
    ASSERT_TRUE(in) << kShipped;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == FormatLookup(BuildLookup(ResponseModel::Default())))
        << "data/qv7200-sim.lut is stale: regenerate it with vexa-mklookup --out data/qv7200-sim.lut";
}

class SimLookupLibrary : public vexa::test::SimCardTest {};

TEST_F(SimLookupLibrary, ProcessSamplesInvertsTheResponse) {
    const ResponseModel model = ResponseModel::Default();
    struct Case {
        unsigned short firmwareWord;  // card model
        uint32_t period;
    } cases[] = {{1, 5}, {1, 50}, {1, 200}, {1, 1000}, {0, 20}, {0, 200}, {0, 3000}};
    for (const Case &c : cases) {
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        ASSERT_EQ(VexaSimSetFirmwareWord(c.firmwareWord), 1);
        uint32_t card = OpenCard();
        ASSERT_EQ(VexaLoadCalibrationData(card, kShipped.c_str()), 1);
        ASSERT_EQ(VexaSetCalValue(card, 800), 1);
        // No port: the period's resolution code is stored and nothing is sent.
        VexaSetSamplePeriod(card, nullptr, 650, c.period);
        int32_t code = 0;
        ASSERT_EQ(VexaGetResolution(card, static_cast<int32_t>(c.period), 650, &code), 1);
        // The encoder gets the card's own resolution code and cal value, because a time word
        // written on one scale and read on another would come back as a wrong range.
        Encoding e{c.firmwareWord, code, model.sampleRateOffset, 800};
        const double bound = LookupInterpolationBoundMm(model) + QuantisationBoundMm(model, e) + 1e-3;
        SCOPED_TRACE("card model " + std::to_string(c.firmwareWord) + ", code " + std::to_string(code));

        std::vector<RawSample> raw;
        std::vector<double> truth;
        // Nine pairs of row and temperature with 122 distances each (150 to 11923.3 in steps of
        // 97.3) make 1098 records per case.
        for (int row : {0, 90, 255})
            for (double celsius : {10.0, 30.0, 50.0})
                for (double d = 150; d < 12000; d += 97.3) {
                    RawSample s{};
                    s.temperatureByte = TemperatureByte(celsius);
                    s.signal = s.rowSelector = static_cast<uint8_t>(row);
                    // The response is taken at the temperature the byte stands for, not at
                    // celsius, so that rounding to a byte adds no error the bound leaves out.
                    s.timeWord = EncodeTimeWord(e, ResponseOf(model, row, TemperatureOfByte(s.temperatureByte), d),
                                                -0.3);
                    raw.push_back(s);
                    truth.push_back(d);
                }
        std::vector<ProcessedSample> out(raw.size());
        ASSERT_EQ(VexaProcessSamples(card, raw.data(), out.data(), static_cast<uint32_t>(raw.size())), 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            ASSERT_EQ(out[i].invalid, 0);
            ASSERT_LE(std::fabs(out[i].range - truth[i]), bound)
                << "true " << truth[i] << " row " << int(raw[i].rowSelector) << " byte " << int(raw[i].temperatureByte);
        }
        ASSERT_EQ(VexaClose(card), 1);
    }
}

}  // namespace
