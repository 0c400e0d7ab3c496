// Samples fetched from the card convert to the same bits as the samples the card was given:
// the transfer delivers the records whole and in order, and the conversion does not care
// which path they came by.
#include <cstring>
#include <string>
#include <vector>

#include "card/card_fixture.h"

namespace {

using vexa::test::CardTest;
using vexa::test::Device;

using CardConversion = CardTest;

TEST_F(CardConversion, FetchedSamplesConvertAsTheRecordsTheCardWasGiven) {
    const uint32_t card = OpenCard();
    const std::string lookup = std::string(VEXA_SOURCE_DIR) + "/data/qv7200-sim.lut";
    ASSERT_EQ(VexaLoadCalibrationData(card, lookup.c_str()), 1);
    ASSERT_EQ(VexaSetCalValue(card, 800), 1);
    ASSERT_EQ(VexaCalibrateEncoder(card, 1, 100, 2000), 1);
    ASSERT_EQ(VexaCalibrateEncoder(card, 2, -40, 4096), 1);
    std::vector<RawSample> given(300);
    for (uint32_t i = 0; i < given.size(); ++i) {
        RawSample &s = given[i];
        s.status = static_cast<uint8_t>(i % 7 == 0);  // some warnings
        s.temperatureByte = static_cast<uint8_t>(20 + i % 100);
        s.signal = static_cast<uint8_t>(i * 13);
        s.rowSelector = static_cast<uint8_t>(i % 4);
        s.encoder1 = i * 37;
        s.encoder2 = 0xFFFFFF00u + i;
        const uint32_t coarse = 100 + i * 11, fine = (i * 97) % 800;
        s.timeWord = (i % 31 == 0 ? 0x80000000u : 0u) | coarse << 13 | fine;
    }
    ASSERT_TRUE(Device().queueSamples(given.data(), static_cast<uint32_t>(given.size())));
    std::vector<RawSample> fetched(given.size());
    int32_t count = 0;
    ASSERT_EQ(
        VexaGetBufferedSamples(card, fetched.data(), static_cast<uint32_t>(fetched.size()), &count, VEXA_WAIT_FOR_ALL),
        1);
    ASSERT_EQ(count, static_cast<int32_t>(given.size()));
    ASSERT_EQ(std::memcmp(fetched.data(), given.data(), given.size() * sizeof(RawSample)), 0);

    std::vector<ProcessedSample> fromCard(given.size()), direct(given.size());
    const uint32_t n = static_cast<uint32_t>(given.size());
    EXPECT_EQ(VexaProcessSamples(card, fetched.data(), fromCard.data(), n), 2);  // warnings among them
    EXPECT_EQ(VexaProcessSamples(card, given.data(), direct.data(), n), 2);
    EXPECT_EQ(std::memcmp(fromCard.data(), direct.data(), n * sizeof(ProcessedSample)), 0);
    size_t invalid = 0;
    for (const ProcessedSample &p : fromCard) invalid += p.invalid != 0;
    EXPECT_EQ(invalid, 10u);  // the samples with the invalid bit
}

}  // namespace
