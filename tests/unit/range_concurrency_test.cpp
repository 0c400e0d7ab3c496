// Loads through two cards while other threads convert: every conversion call sees one whole set
// of tables, the old or the new, never a mixture or a half-loaded one.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// Builds tables whose rows rise steadily and differ by selector: with step 1000, row 5 holds 3005
// in bin 2. Another step changes every row entry, so results from two steps can be told apart.
reference::Tables Linear(float step) {
    reference::Tables t;
    for (int b = 0; b < 63; ++b) {
        t.binRanges[b] = 10.0f * b;
        t.binTemperatures[b] = 20.0f;
    }
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 63; ++b) t.rows[r][b] = step * (b + 1) + r;
    return t;
}

class RangeConcurrency : public RangeTest {};

TEST_F(RangeConcurrency, ConversionsSeeWholeTableSets) {
    ASSERT_EQ(VexaOpen(1, nullptr), 1);
    // Both files have offset 0, so the offset reset at the start of a load is not seen either.
    const TempFile a(LookupText(Linear(1000.0f), 63, 0.0));
    const TempFile b(LookupText(Linear(1100.0f), 63, 0.0));
    constexpr std::uint32_t kCount = 4096;
    std::vector<RawSample> in(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        in[i] = RawSample{};
        in[i].rowSelector = static_cast<std::uint8_t>(i);
        in[i].timeWord = ((i * 37u % 2400u + 4u) << 13) | 100u;  // spread over the rows' bins
    }
    auto convert = [&in](std::vector<ProcessedSample> &out) {
        out.assign(kCount, ProcessedSample{});
        return VexaProcessSamples(0, in.data(), out.data(), kCount);
    };
    std::vector<ProcessedSample> withA, withB;
    ASSERT_EQ(VexaLoadCalibrationData(0, a.path()), 1);
    ASSERT_EQ(convert(withA), 1);
    ASSERT_EQ(VexaLoadCalibrationData(1, b.path()), 1);
    ASSERT_EQ(convert(withB), 1);
    ASSERT_NE(std::memcmp(withA.data(), withB.data(), kCount * sizeof(ProcessedSample)), 0);

    std::atomic<int> loadersLeft{2};
    // A load finds the spare set held by a conversion now and then, and waits for it only up to
    // its limit, which the virtual clock reaches at once: such a load fails and changes nothing.
    std::atomic<int> loads[2] = {0, 0};
    auto loader = [&](std::uint32_t card, const TempFile &file) {
        for (int i = 0; i < 60; ++i) {
            if (VexaLoadCalibrationData(card, file.path()) == 1) ++loads[card];
        }
        --loadersLeft;
    };
    std::atomic<int> mixed{0};
    std::atomic<int> calls{0};
    auto converter = [&] {
        std::vector<ProcessedSample> out;
        while (loadersLeft.load() > 0) {
            if (convert(out) != 1) ++mixed;
            const bool isA = std::memcmp(out.data(), withA.data(), kCount * sizeof(ProcessedSample)) == 0;
            const bool isB = std::memcmp(out.data(), withB.data(), kCount * sizeof(ProcessedSample)) == 0;
            if (!isA && !isB) ++mixed;
            ++calls;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(converter);
    threads.emplace_back(converter);
    threads.emplace_back(loader, 0u, std::cref(a));
    threads.emplace_back(loader, 1u, std::cref(b));
    for (std::thread &t : threads) t.join();
    EXPECT_GT(loads[0].load(), 0);
    EXPECT_GT(loads[1].load(), 0);
    EXPECT_EQ(mixed.load(), 0) << "of " << calls.load() << " calls";
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(Load(Slot(0).sampleRateOffset), 0.0);
}

}  // namespace
