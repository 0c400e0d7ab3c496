// Coarse/fine combination, the uncorrected range of a card's sample, and the card-less
// VexaRaw2Range: the quarter-period rows, their bounds, the report of a fine count beyond the
// period, the scale factors, a cal value of 0 and the stream flushes.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#include <fcntl.h>

#include "range/combine.h"
#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

const std::string kNotValid5 = "*** Not valid 5 ***\n";

TEST(RangeCombine, RowsOfTheQuarterPeriodForCoarse1000AndCal800) {
    struct Case {
        std::int32_t fine;
        double timeCount;
        bool reported;
    };
    const Case cases[] = {
        {0, 250.0, false},      {300, 250.375, false},    {500, 250.625, false},   {501, 249.62625, false},
        {900, 250.125, false},  {901, 1001.12625, true},  {-99, 249.87625, false}, {-100, 249.875, false},
        {-500, 250.375, false}, {-4096, 245.88, false},   {700, 249.875, false},   {701, 249.87625, false},
        {-300, 250.625, false}, {-301, 250.62375, false},
    };
    for (const Case &c : cases) {
        StreamCapture capture;
        const double t = CombineCoarseFine(1000, c.fine, 800);
        capture.Finish();
        EXPECT_EQ(t, c.timeCount) << "fine " << c.fine;
        EXPECT_EQ(capture.out(), c.reported ? kNotValid5 : "") << "fine " << c.fine;
        EXPECT_EQ(capture.err(), c.reported ? kNotValid5 : "") << "fine " << c.fine;
    }
}

TEST(RangeCombine, DivisionsByFourTruncateTowardZero) {
    // Row 4 subtracts 2 before dividing: coarse 0 and 1 give 0 whole periods, not -1.
    EXPECT_EQ(CombineCoarseFine(0, 900, 800), 1.125);
    EXPECT_EQ(CombineCoarseFine(1, 900, 800), 1.125);
    EXPECT_EQ(CombineCoarseFine(2, 900, 800), 1.125);
    EXPECT_EQ(CombineCoarseFine(6, 900, 800), 2.125);
    // The negative rows add one period after the same truncation.
    EXPECT_EQ(CombineCoarseFine(0, -50, 800), 1.0 - 0.0625);
    EXPECT_EQ(CombineCoarseFine(1, -50, 800), 1.0 - 0.0625);
}

TEST(RangeCombine, NegativeFineCountIsTheFineCountOnePeriodLater) {
    // In exact arithmetic b and b + c give the same time count; in doubles they agree to
    // rounding.
    for (std::int32_t cal : {600, 800, 803, 1000}) {
        for (std::int32_t coarse : {0, 1, 2, 3, 4, 5, 1000, 1001, 1002, 1003, 262143}) {
            for (std::int32_t fine = -cal; fine < 0; ++fine) {
                const double negative = CombineCoarseFine(coarse, fine, cal);
                const double positive = CombineCoarseFine(coarse, fine + cal, cal);
                ASSERT_NEAR(negative, positive, 1e-9) << cal << " " << coarse << " " << fine;
            }
        }
    }
}

TEST(RangeCombine, LargestCoarseCountsDoNotOverflow) {
    EXPECT_EQ(CombineCoarseFine(INT_MAX, 0, 800), 536870912.0);
    EXPECT_EQ(CombineCoarseFine(INT_MIN, 0, 800), -536870911.0);
    EXPECT_EQ(CombineCoarseFine(INT_MAX, -100, 800), 536870911.0 + 1 - 0.125);
}

TEST(RangeCombine, CalValueZeroFollowsIeeeArithmetic) {
    StreamCapture capture;
    EXPECT_TRUE(std::isnan(CombineCoarseFine(1000, 0, 0)));
    EXPECT_EQ(CombineCoarseFine(1000, -5, 0), -INFINITY);
    capture.Finish();
    EXPECT_EQ(capture.out(), "");
    StreamCapture positive;
    // Any positive fine count lies beyond 4.5 quarter periods of a zero period.
    EXPECT_EQ(CombineCoarseFine(1000, 5, 0), INFINITY);
    EXPECT_EQ(positive.out(), kNotValid5);
    EXPECT_EQ(positive.err(), kNotValid5);
}

TEST(RangeCombine, IntegerRangeOfADoubleThatDoesNotFitIsZero) {
    EXPECT_EQ(TruncateToInt32(NAN), 0);
    EXPECT_EQ(TruncateToInt32(INFINITY), 0);
    EXPECT_EQ(TruncateToInt32(-INFINITY), 0);
    EXPECT_EQ(TruncateToInt32(2147483648.0), 0);
    EXPECT_EQ(TruncateToInt32(-2147483649.0), 0);
    EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
    EXPECT_EQ(TruncateToInt32(-2147483648.9), INT_MIN);
    EXPECT_EQ(TruncateToInt32(-2.9), -2);
}

class RangeScale : public RangeTest {};

TEST_F(RangeScale, UncorrectedRangeOfACard) {
    struct Case {
        std::uint32_t word;
        std::int32_t model;
        double range;
        std::int32_t integer;
    };
    const Case cases[] = {
        {0x007D01F4u, 1, 26279.936, 26279},
        {0x007D01F4u, 0, 2627.9936, 2627},
        {0x007D1F9Cu, 1, 26201.2928, 26201},
        {0x007D01F4u, 255, 26279.936, 26279},  // every model but 0 has the tenfold scale
    };
    for (const Case &c : cases) {
        Apply(reference::Card{.calValue = 800, .cardModel = c.model});
        std::int32_t integer = -7;
        double range = -7;
        ASSERT_EQ(ScaleRawRange(0, c.word, integer, range), 1);
        EXPECT_NEAR(range, c.range, 1e-9) << std::hex << c.word << " model " << c.model;
        EXPECT_EQ(integer, c.integer);
    }
}

TEST_F(RangeScale, InvalidSampleOrClosedCardWritesNothing) {
    std::int32_t integer = -7;
    double range = -7;
    EXPECT_EQ(ScaleRawRange(0, 0x807D01F4u, integer, range), 0);
    EXPECT_EQ(ScaleRawRange(1, 0x007D01F4u, integer, range), 0);
    EXPECT_EQ(ScaleRawRange(5, 0x007D01F4u, integer, range), 0);
    EXPECT_EQ(ScaleRawRange(0xFFFFFFFFu, 0x007D01F4u, integer, range), 0);
    EXPECT_EQ(integer, -7);
    EXPECT_EQ(range, -7);
}

TEST_F(RangeScale, CalValueZeroGivesIntegerRangeZero) {
    Apply(reference::Card{.calValue = 0});
    std::int32_t integer = -7;
    double range = -7;
    ASSERT_EQ(ScaleRawRange(0, 0x007D0000u, integer, range), 1);  // fine count 0: 0 / 0
    EXPECT_TRUE(std::isnan(range));
    EXPECT_EQ(integer, 0);
    ASSERT_EQ(ScaleRawRange(0, 0x007D1F9Cu, integer, range), 1);  // negative fine count
    EXPECT_EQ(range, -INFINITY);
    EXPECT_EQ(integer, 0);
}

RawSample Sample(std::uint32_t word) {
    RawSample s{};
    s.status = 0x11;
    s.temperatureByte = 0x28;
    s.signal = 0x7F;
    s.rowSelector = 0xC3;
    s.timeWord = word;
    return s;
}

TEST(RangeRaw2Range, ConvertsWithoutACard) {
    struct Case {
        std::int32_t calArgument;
        std::uint32_t word;
        std::int32_t flag;
        std::int32_t range;
    };
    const Case cases[] = {
        {800, 0x007D01F4u, 0, 2627},
        {800, 0x007D01F4u, 1, 26279},
        {800, 0x007D01F4u, -3, 26279},
        {66336, 0x007D01F4u, 0, 2627},  // 0x00010320: only the low 16 bits count
        {800, 0x007D1F9Cu, 1, 26201},
        // The invalid bit is coarse bit 18: coarse 263144, 65786.625 periods.
        {800, 0x807D01F4u, 0, static_cast<std::int32_t>(65786.625 * 0.1 * 104.8576)},
        {0, 0x007D01F4u, 1, 0},  // cal value 0: not finite, integer 0
    };
    for (const Case &c : cases) {
        const RawSample s = Sample(c.word);
        RangeRecord r;
        std::memset(&r, 0xEE, sizeof r);
        StreamCapture quiet;  // cal value 0 reports its fine count
        ASSERT_EQ(VexaRaw2Range(c.calArgument, &s, &r, c.flag), 1);
        quiet.Finish();
        EXPECT_EQ(r.range, c.range) << c.calArgument << " " << std::hex << c.word << " " << c.flag;
        EXPECT_EQ(r.rowSelector, 0xC3);
        EXPECT_EQ(r.signal, 0x7F);
        EXPECT_EQ(r.temperatureByte, 0x28);
        EXPECT_EQ(r.reserved, 0xEE);
    }
}

TEST(RangeRaw2Range, CalValueIsTheLowHalfAsSigned16Bits) {
    // 0x0001FFFF is cal value -1: fine count 500 then lies beyond 4.5 quarter periods of -0.25.
    const RawSample s = Sample(0x007D01F4u);
    RangeRecord r{};
    StreamCapture capture;
    ASSERT_EQ(VexaRaw2Range(0x0001FFFF, &s, &r, 1), 1);
    EXPECT_EQ(r.range, static_cast<std::int32_t>((1000 - 500.0) * 0.1 * 1048.576));
    EXPECT_EQ(capture.out(), kNotValid5);
}

TEST(RangeRaw2Range, NullPointersGiveZero) {
    const RawSample s = Sample(0x007D01F4u);
    RangeRecord r{};
    EXPECT_EQ(VexaRaw2Range(800, nullptr, &r, 0), 0);
    EXPECT_EQ(VexaRaw2Range(800, &s, nullptr, 0), 0);
    EXPECT_EQ(r.range, 0);
}

// Standard output redirected into a file for the life of the object; what reached the file can
// be read back while output may still wait in the stream's buffer.
class StdoutToFile {
public:
    StdoutToFile() {
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        fd_ = open(file_.path(), O_WRONLY | O_TRUNC);
        dup2(fd_, fileno(stdout));
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
        close(fd_);
    }
    std::string Reached() const {
        std::FILE *f = std::fopen(file_.path(), "rb");
        std::string s;
        for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        if (f != nullptr) std::fclose(f);
        return s;
    }

private:
    TempFile file_;
    int saved_ = -1;
    int fd_ = -1;
};

TEST(RangeRaw2Range, FlushesTheStandardStreams) {
    const RawSample s = Sample(0x007D01F4u);
    RangeRecord r{};
    StdoutToFile redirect;
    std::fputs("pending", stdout);  // no line end: stays in the buffer until a flush
    ASSERT_EQ(VexaRaw2Range(800, &s, &r, 0), 1);
    EXPECT_EQ(redirect.Reached(), "pending");
}

}  // namespace
