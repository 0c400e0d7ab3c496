// VexaProcessSamples: every field of a record, the warning result, invalid samples, the bytes it
// never writes, its failures, and a card closed by another thread during the call.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "range/combine.h"
#include "range/correct.h"
#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// Checks VexaProcessSamples on hand-built samples against values worked out from the inputs. The
// fixture loads one set of tables into card 0, and tests that need other card settings call Apply
// before converting. Output records are usually prefilled with a byte pattern, so a field the call
// left alone can be told from one it set to zero. The result codes run through all the tests: 0
// for failure, 1 for success, 2 for success with at least one warning. The last test races a close
// against a long conversion.
constexpr std::uint8_t kFill = 0xAB;

RawSample Sample(std::uint8_t status, std::uint8_t temperature, std::uint8_t signal, std::uint8_t row,
                 std::uint32_t word, std::uint32_t e1 = 0, std::uint32_t e2 = 0) {
    RawSample s;
    s.status = status;
    s.temperatureByte = temperature;
    s.signal = signal;
    s.rowSelector = row;
    s.encoder1 = e1;
    s.encoder2 = e2;
    s.timeWord = word;
    return s;
}

ProcessedSample Filled() {
    ProcessedSample p;
    std::memset(&p, kFill, sizeof p);
    return p;
}

// Compares whole records as bytes, so a write to the reserved bytes shows up as well as one to a
// named field.
bool Untouched(const ProcessedSample &p) {
    const ProcessedSample f = Filled();
    return std::memcmp(&p, &f, sizeof p) == 0;
}

class RangeProcess : public RangeTest {
protected:
    void SetUp() override {
        RangeTest::SetUp();
        reference::Tables t;
        for (int b = 0; b < 63; ++b) {
            t.binRanges[b] = 10.0f * b;
            t.binTemperatures[b] = 25.0f;
        }
        t.coefficients[8] = 1.0f;
        // The entries rise within a row, and each row is shifted by ten times its index: row 195
        // runs from 2950 to 64950.
        for (int r = 0; r < 256; ++r)
            for (int b = 0; b < 63; ++b) t.rows[r][b] = 1000.0f * (b + 1) + 10.0f * r;
        LoadAll(t);
    }
    // The fine count fills the low 13 bits and the coarse count sits above them: 1000 << 13 is
    // 0x7D0000, and adding 500 (0x1F4) gives 0x7D01F4.
    static constexpr std::uint32_t kWord = 0x007D01F4u;  // coarse 1000, fine 500
};

TEST_F(RangeProcess, FieldsOfOneSample) {
    Apply(reference::Card{.calValue = 800, .cardModel = 1, .resolutionCode = 64, .sampleRateOffset = 0.25});
    const RawSample s = Sample(0x01, 0x28, 0x7F, 0xC3, kWord, 500, 1000);
    ProcessedSample p = Filled();
    ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 2);
    EXPECT_EQ(p.status, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.reserved[i], kFill);
    // 500 counts times 2 pi / 2000 is a quarter turn. This relies on the card's default of 2000
    // counts and no zero offset, as Apply above names neither.
    EXPECT_EQ(p.angle1, 1.5707963267948966);
    EXPECT_EQ(p.angle2, 2 * 1.5707963267948966);
    EXPECT_NEAR(p.temperature, 29.4398, 1e-12);
    EXPECT_EQ(p.signal, 127.0);
    EXPECT_EQ(p.rowSelector, 195.0);
    EXPECT_EQ(p.invalid, 0);
    std::int32_t integer;
    double range;
    // The scaling yields an integer, stored as the uncorrected range, and a double that goes into
    // the correction. The expected range comes from the library's own CorrectRange, so this test
    // checks which arguments reach it, not its arithmetic.
    ASSERT_EQ(ScaleRawRange(0, kWord, integer, range), 1);
    EXPECT_EQ(p.uncorrectedRange, integer);
    EXPECT_EQ(p.uncorrectedRange, 26279);
    // The selector word: row selector in bits 0-7, signal in 8-15, temperature in 16-23.
    const double expected = CorrectRange(static_cast<std::uint32_t>(integer), 0x00287FC3u, 64, 0.25, range, 1);
    EXPECT_EQ(p.range, expected);
    // Rules out a match in which both sides are merely 0.
    EXPECT_NE(p.range, 0.0);
}

TEST_F(RangeProcess, InvalidSampleKeepsItsUncorrectedRangeSlot) {
    const RawSample s = Sample(0x01, 40, 9, 3, kWord | kInvalidBit, 7, 8);
    ProcessedSample p = Filled();
    ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 2);  // its warning bit counts too
    EXPECT_EQ(p.invalid, 1);
    EXPECT_EQ(p.range, 0.0);
    // The fill pattern read as a 32-bit integer, which is what the field must still hold for an
    // invalid sample. The other fields are converted as usual.
    std::int32_t slot;
    std::memset(&slot, kFill, sizeof slot);
    EXPECT_EQ(p.uncorrectedRange, slot);
    EXPECT_EQ(p.status, 1);
    // Written as count times step because the comparison is exact; another order of operations
    // could round differently.
    EXPECT_EQ(p.angle1, 7 * (6.283185307179586 / 2000));
    EXPECT_EQ(p.angle2, 8 * (6.283185307179586 / 2000));
    EXPECT_NEAR(p.temperature, 29.4398, 1e-12);
    EXPECT_EQ(p.signal, 9.0);
    EXPECT_EQ(p.rowSelector, 3.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.reserved[i], kFill);
}

TEST_F(RangeProcess, OnlyBitZeroOfTheStatusWarns) {
    struct Case {
        std::uint8_t status;
        bool invalid;
        std::int32_t result;
    };
    // 0xFE sets every bit except bit 0 and must not warn; the invalid bit in the time word must
    // not change the result either way.
    const Case cases[] = {{0x01, false, 2}, {0xFE, false, 1}, {0xFF, false, 2},
                          {0x00, false, 1}, {0x01, true, 2},  {0xFE, true, 1}};
    for (const Case &c : cases) {
        const RawSample s = Sample(c.status, 0, 0, 0, c.invalid ? kWord | kInvalidBit : kWord);
        ProcessedSample p = Filled();
        EXPECT_EQ(VexaProcessSamples(0, &s, &p, 1), c.result) << int(c.status);
        EXPECT_EQ(p.status, c.status);
    }
    // One warning anywhere in the array makes the result 2.
    std::vector<RawSample> many(100, Sample(0xFE, 0, 0, 0, kWord));
    // A warning in the middle shows that the result is gathered over the array, not taken from the
    // first or last sample.
    many[73].status = 0x03;
    std::vector<ProcessedSample> out(100);
    EXPECT_EQ(VexaProcessSamples(0, many.data(), out.data(), 100), 2);
}

TEST_F(RangeProcess, AnglesAndTemperatures) {
    struct Case {
        std::uint32_t counts, zero, encoder;
        double angle;
    };
    // The zero offset is subtracted in unsigned 32-bit arithmetic: 1734 - 1234 gives 500, 5 - 10
    // wraps to 4294967291, and 0 - 0xFFFFFFFF wraps to 1.
    const Case cases[] = {
        {2000, 0, 500, 1.5707963267948966},
        {2000, 1234, 1734, 1.5707963267948966},
        {2000, 10, 5, 4294967291.0 * (6.283185307179586 / 2000)},  // about 13,493,037.69
        {2000, 0xFFFFFFFFu, 0, 6.283185307179586 / 2000},
        {1, 0, 3, 3 * 6.283185307179586},  // not reduced to one revolution
    };
    for (const Case &c : cases) {
        Apply(reference::Card{.counts1 = c.counts, .counts2 = c.counts, .zero1 = c.zero, .zero2 = c.zero});
        const RawSample s = Sample(0, 0, 0, 0, kWord, c.encoder, c.encoder);
        ProcessedSample p;
        ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 1);
        EXPECT_EQ(p.angle1, c.angle);
        EXPECT_EQ(p.angle2, c.angle);
    }
    // The wrapped count below its zero offset, against the figure worked out by hand.
    Apply(reference::Card{.counts1 = 2000, .counts2 = 2000, .zero1 = 10, .zero2 = 10});
    const RawSample wrapped = Sample(0, 0, 0, 0, kWord, 5, 5);
    ProcessedSample w;
    ASSERT_EQ(VexaProcessSamples(0, &wrapped, &w, 1), 1);
    EXPECT_NEAR(w.angle1, 13493037.69, 0.005);
    // The three points lie on one line, 5.3478 + 0.6023 per step: byte 40 adds 24.092 and byte 255
    // adds 153.5865.
    for (auto [byte, t] : {std::pair{0, 5.3478}, {40, 29.4398}, {255, 158.9343}}) {
        const RawSample s = Sample(0, static_cast<std::uint8_t>(byte), 0, 0, kWord);
        ProcessedSample p;
        ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 1);
        EXPECT_NEAR(p.temperature, t, 1e-12);
    }
}

TEST_F(RangeProcess, EncoderTwoWithoutCountsGivesAngleZero) {
    // Zero counts are tolerated for encoder 2 only; for encoder 1 they make the whole call fail,
    // as FailuresWriteNothing checks.
    Apply(reference::Card{.counts2 = 0});
    const RawSample s = Sample(0, 0, 0, 0, kWord, 500, 500);
    ProcessedSample p;
    ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 1);
    EXPECT_EQ(p.angle1, 1.5707963267948966);
    EXPECT_EQ(p.angle2, 0.0);
}

TEST_F(RangeProcess, CardsWithoutCalValueOrResolutionCodeGiveRangeZero) {
    const RawSample s = Sample(0, 0, 0, 0, kWord);
    for (const reference::Card &c :
         {reference::Card{.calValue = 0, .cardModel = 1}, reference::Card{.calValue = 0, .cardModel = 0},
          reference::Card{.resolutionCode = 0}, reference::Card{.cardModel = 0, .resolutionCode = 0}}) {
        Apply(c);
        ProcessedSample p = Filled();
        ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 1);
        // Range 0 alone does not mark a sample invalid; callers have to look at the flag.
        EXPECT_EQ(p.invalid, 0);
        EXPECT_EQ(p.range, 0.0);
    }
}

TEST_F(RangeProcess, FailuresWriteNothing) {
    const RawSample s = Sample(1, 0, 0, 0, kWord);
    ProcessedSample p = Filled();
    EXPECT_EQ(VexaProcessSamples(1, &s, &p, 1), 0);
    EXPECT_EQ(VexaProcessSamples(5, &s, &p, 1), 0);
    EXPECT_EQ(VexaProcessSamples(0xFFFFFFFFu, &s, &p, 1), 0);
    EXPECT_EQ(VexaProcessSamples(0, nullptr, &p, 1), 0);
    EXPECT_EQ(VexaProcessSamples(0, &s, nullptr, 1), 0);
    // This setting stays in force for both calls below. The second passes count 0 and still fails,
    // so an empty array does not hide unusable settings.
    Apply(reference::Card{.counts1 = 0});
    EXPECT_EQ(VexaProcessSamples(0, &s, &p, 1), 0);
    EXPECT_EQ(VexaProcessSamples(0, &s, &p, 0), 0);
    // One record serves all the calls above, so this single check covers each of them.
    EXPECT_TRUE(Untouched(p));
}

TEST_F(RangeProcess, CountZeroSucceedsAndWritesNothing) {
    const RawSample s = Sample(1, 0, 0, 0, kWord);
    ProcessedSample p = Filled();
    EXPECT_EQ(VexaProcessSamples(0, &s, &p, 0), 1);
    // Null arrays are accepted when there is nothing to convert, but the card index is still
    // checked, as the last call shows.
    EXPECT_EQ(VexaProcessSamples(0, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(Untouched(p));
    EXPECT_EQ(VexaProcessSamples(1, nullptr, nullptr, 0), 0);
}

TEST_F(RangeProcess, TakesNoLock) {
    const RawSample s = Sample(0, 0, 0, 0, kWord);
    ProcessedSample p;
    // Drops what the set-up recorded, so that only the conversion's own events are examined.
    host.clearEvents();
    ASSERT_EQ(VexaProcessSamples(0, &s, &p, 1), 1);
    EXPECT_EQ(Takes(), 0u);
    EXPECT_TRUE(host.events().empty());
}

// Another thread closes the card while a long array is converted: the samples converted before
// it noticed are valid, every later one is invalid with range 0 and its uncorrected range left.
TEST_F(RangeProcess, CardClosedDuringTheCallTurnsTheRestInvalid) {
    // About a million samples, to make the call long enough for the close to land inside it.
    constexpr std::uint32_t kCount = 1u << 20;
    std::vector<RawSample> in(kCount, Sample(0, 40, 9, 3, kWord));
    std::vector<ProcessedSample> out(kCount);
    const ProcessedSample fill = Filled();
    int midway = 0;
    // Where the close lands is up to the scheduler, so the race is tried up to ten times and ends
    // at the first hit.
    for (int attempt = 0; attempt < 10 && midway == 0; ++attempt) {
        if (attempt > 0) {
            // The previous attempt closed the card. VexaOpen reports success as 0, unlike
            // VexaProcessSamples.
            ASSERT_EQ(VexaOpen(0, nullptr), 0);
        }
        // Restores the pattern, since records from an earlier attempt would spoil the checks for
        // untouched bytes.
        std::fill(out.begin(), out.end(), Filled());
        std::atomic<bool> started{false};
        std::thread closer([&started] {
            while (!started.load()) std::this_thread::yield();
            VexaClose(0);
        });
        // Released just before the call, so that thread start-up time does not decide the race.
        started.store(true);
        const std::int32_t result = VexaProcessSamples(0, in.data(), out.data(), kCount);
        // Joined before anything else, so a late close cannot hit the card after the next attempt
        // has reopened it.
        closer.join();
        if (result == 0) {  // closed before the call began: nothing written
            EXPECT_TRUE(Untouched(out[0]));
            continue;
        }
        std::uint32_t firstInvalid = 0;
        while (firstInvalid < kCount && out[firstInvalid].invalid == 0) ++firstInvalid;
        // Once one sample is invalid, all later ones must be; a valid record after it would mean
        // the conversion had resumed on a closed card.
        for (std::uint32_t i = firstInvalid; i < kCount; ++i) {
            ASSERT_EQ(out[i].invalid, 1) << i;
            ASSERT_EQ(out[i].range, 0.0) << i;
            ASSERT_EQ(std::memcmp(&out[i].uncorrectedRange, &fill.uncorrectedRange, 4), 0) << i;
        }
        // The inputs are identical, so the ranges converted before the close must be too.
        for (std::uint32_t i = 0; i < firstInvalid; ++i) ASSERT_EQ(out[i].range, out[0].range) << i;
        // Counts only a close strictly inside the array: firstInvalid equals kCount when no sample
        // was affected, and 0 when all were.
        if (firstInvalid > 0 && firstInvalid < kCount) ++midway;
    }
    EXPECT_EQ(midway, 1) << "the close never fell inside the call";
}

}  // namespace
