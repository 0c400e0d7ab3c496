// The optimised conversion against the plain reference, bit for bit, on random tables (sorted
// and unsorted rows, zero entries, gaps, zero tails, negative entries, ties, single bins) and
// random samples and card settings (every card model, resolution code and fine-count row,
// values outside every bin, cal value and resolution code 0).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "range/convert.h"
#include "range/correct.h"
#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

using reference::Tables;

class Random {
public:
    explicit Random(std::uint64_t seed) : g_(seed) {}
    std::uint32_t Bits() { return static_cast<std::uint32_t>(g_()); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
    double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g_); }
    bool Chance(double p) { return Real(0, 1) < p; }

private:
    std::mt19937_64 g_;
};

// One row of a kind seen in real or damaged files, with entries up to about `scale`.
void RandomRow(Random &rnd, float *e, double scale) {
    const int kind = rnd.Int(0, 11);
    const int n = rnd.Int(1, 63);
    std::vector<float> v(63, 0.0f);
    double x = rnd.Real(-0.05, 0.1) * scale;
    const double step = scale / n;
    for (int i = 0; i < 63; ++i) {
        x += rnd.Real(0.2, 1.8) * step;
        v[i] = static_cast<float>(x);
    }
    switch (kind) {
    case 0:
    case 1:
    case 2:  // rising, zero after n bins (the file's bin count)
        std::fill(v.begin() + n, v.end(), 0.0f);
        break;
    case 3:  // rising over the whole row
        break;
    case 4:  // leading zeros, a few or up to the last bin
        if (rnd.Chance(0.5)) {
            std::fill(v.begin(), v.begin() + rnd.Int(1, 3), 0.0f);
            std::fill(v.begin() + std::max(n, 4), v.end(), 0.0f);
        } else {
            std::fill(v.begin(), v.begin() + rnd.Int(55, 62), 0.0f);
        }
        break;
    case 5:  // gaps: zero entries in between
        for (int k = rnd.Int(1, 4); k > 0; --k) v[rnd.Int(0, 62)] = 0.0f;
        break;
    case 6:  // unsorted
        for (float &f : v) f = static_cast<float>(rnd.Real(-0.1, 1.1) * scale);
        if (rnd.Chance(0.5)) std::fill(v.begin() + n, v.end(), 0.0f);
        break;
    case 7:  // all zero
        std::fill(v.begin(), v.end(), 0.0f);
        break;
    case 8:  // negative entries first
        for (int i = 0; i < 63; ++i) v[i] = static_cast<float>((i - rnd.Int(0, 10)) * step);
        break;
    case 9:  // integers with repeats: ties and equal pairs
        for (int i = 0; i < 63; ++i) v[i] = static_cast<float>(std::floor((i / 2) * step) + 1);
        std::fill(v.begin() + n, v.end(), 0.0f);
        break;
    case 10:  // a single bin
        std::fill(v.begin() + 1, v.end(), 0.0f);
        break;
    default:  // a zero tail, then positive entries again
        std::fill(v.begin() + n / 2, v.begin() + n, 0.0f);
        break;
    }
    std::copy(v.begin(), v.end(), e);
}

// Tables of random rows, or (`calibrated`) of rows like a calibration file's: all rising over
// about the same span, a few of them of the other kinds.
Tables RandomTables(Random &rnd, double scale, bool calibrated = false) {
    Tables t;
    for (int b = 0; b < 63; ++b) {
        t.binRanges[b] = static_cast<float>(b * rnd.Real(50, 150));
        t.binTemperatures[b] = static_cast<float>(rnd.Real(10, 40));
    }
    for (int k = 0; k < 9; ++k) t.coefficients[k] = static_cast<float>(rnd.Chance(0.2) ? 0.0 : rnd.Real(-3, 3));
    std::vector<double> common(63);
    for (int b = 0; b < 63; ++b) common[b] = scale * (0.02 + 0.98 * b / 62.0) * rnd.Real(0.995, 1.005);
    std::sort(common.begin(), common.end());
    for (int r = 0; r < 256; ++r) {
        if (!calibrated || rnd.Chance(0.1)) {
            RandomRow(rnd, t.rows[r], scale);
            continue;
        }
        const double shift = rnd.Real(-0.01, 0.01) * scale;
        for (int b = 0; b < 63; ++b) t.rows[r][b] = static_cast<float>(common[b] + shift);
    }
    return t;
}

reference::Card RandomCard(Random &rnd) {
    static const std::int32_t codes[] = {1, 2, 4, 8, 16, 32, 64, 128, 128, 64, 32, 0, 3};
    reference::Card c;
    c.cardModel = rnd.Chance(0.45) ? 0 : rnd.Chance(0.9) ? 1 : 255;
    c.resolutionCode = codes[rnd.Int(0, 12) % (rnd.Chance(0.9) ? 11 : 13)];
    c.calValue = rnd.Chance(0.95) ? rnd.Int(600, 1000) : rnd.Chance(0.5) ? 0 : rnd.Int(-5, 5);
    c.sampleRateOffset = rnd.Chance(0.3) ? 0.0 : rnd.Chance(0.3) ? 0.5 : rnd.Real(-20, 20);
    c.counts1 = rnd.Chance(0.5) ? 2000 : rnd.Bits() % 100000 + 1;
    c.counts2 = rnd.Chance(0.1) ? 0 : rnd.Bits() % 100000 + 1;
    c.zero1 = rnd.Bits();
    c.zero2 = rnd.Bits();
    return c;
}

// Scaled values of a card span 0 to about this for coarse counts below 2^18.
double ScaleOf(const reference::Card &c) {
    const double factor = c.cardModel == 0 ? 10.48576 : 104.8576;
    const double code = c.resolutionCode == 0 ? 128 : c.resolutionCode;
    return 65536.0 * factor * 128.0 / code;
}

RawSample RandomSample(Random &rnd, const reference::Card &c, double scale) {
    RawSample s;
    std::uint32_t bits = rnd.Bits();
    std::memcpy(&s, &bits, 4);
    s.encoder1 = rnd.Bits();
    s.encoder2 = rnd.Bits();
    // A coarse count that puts the scaled value in or around the rows' entries.
    const double target = rnd.Real(-0.1, 1.3) * scale;
    const double perCoarse = ScaleOf(c) / 262144.0;
    std::int64_t coarse = static_cast<std::int64_t>(target / perCoarse) + rnd.Int(-3, 3);
    if (rnd.Chance(0.02)) coarse = rnd.Int(0, 8);
    coarse = std::clamp<std::int64_t>(coarse, 0, 0x3FFFF);
    // Fine counts mostly within one period, some on the row bounds, a few anywhere.
    // In 64 bits, for cal values up to the largest 32-bit one.
    const std::int64_t cal = c.calValue;
    auto within = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -4096, 4095)); };
    std::int64_t fine;
    if (rnd.Chance(0.8) || cal <= 0) {
        fine = cal > 0 ? rnd.Int(within(-cal / 2), within(cal * 9 / 16)) : rnd.Int(-4096, 0);
    } else if (rnd.Chance(0.95)) {
        fine = cal * rnd.Int(-4, 9) / 8 + rnd.Int(-1, 1);
    } else {
        fine = rnd.Int(-4096, 4095);
    }
    fine = within(fine);
    s.timeWord = (static_cast<std::uint32_t>(coarse) << 13) | (static_cast<std::uint32_t>(fine) & 0x1FFFu);
    if (rnd.Chance(0.15)) s.timeWord |= 0x80000000u;
    return s;
}

std::string Describe(const RawSample &s, const reference::Card &c) {
    std::ostringstream o;
    o << "status " << int(s.status) << " temperature " << int(s.temperatureByte) << " row " << int(s.rowSelector)
      << " word 0x" << std::hex << s.timeWord << std::dec << " | cal " << c.calValue << " model " << c.cardModel
      << " code " << c.resolutionCode << " offset " << c.sampleRateOffset;
    return o.str();
}

std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Whether this processor has AVX2, asked of the processor itself rather than of the library.
bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

class RangeRandom : public RangeTest {};

TEST_F(RangeRandom, ConversionMatchesTheReferenceBitForBit) {
    Random rnd(0x5EED2024u);
    constexpr int kBatches = 60;
    constexpr std::uint32_t kSamples = 50000;
    reference::Card card = RandomCard(rnd);
    double scale = ScaleOf(card) * rnd.Real(0.05, 1.0);
    Tables tables = RandomTables(rnd, scale);
    LoadAll(tables);
    std::vector<RawSample> in(kSamples);
    std::vector<ProcessedSample> expected(kSamples), actual(kSamples);
    std::uint64_t compared = 0;
    int fastBatches = 0;  // batches the AVX2 kernel converted
    for (int batch = 0; batch < kBatches; ++batch) {
        if (batch > 0) {
            card = RandomCard(rnd);
            if (batch % 3 == 0) {  // new tables, of any bin count, over what was loaded
                scale = ScaleOf(card) * rnd.Real(0.05, 1.0);
                const bool calibrated = batch % 2 == 0;
                const int bins = calibrated || rnd.Chance(0.5) ? 63 : rnd.Int(1, 63);
                const Tables file = RandomTables(rnd, scale, calibrated);
                TempFile f(LookupText(file, bins, 0.0));
                ASSERT_EQ(VexaLoadCalibrationData(0, f.path()), 1);
                tables = AfterLoad(tables, file, bins);
            }
        }
        Apply(card);
        // Uncalibrated cards report every positive fine count: keep their batches short. Array
        // lengths of every remainder by four.
        const std::uint32_t n = (card.calValue <= 0 ? kSamples / 50 : kSamples) - static_cast<std::uint32_t>(batch % 4);
        int beyond = 0;
        bool warning = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            in[i] = RandomSample(rnd, card, scale);
            std::uint8_t fill[sizeof(ProcessedSample)];
            for (auto &b : fill) b = static_cast<std::uint8_t>(rnd.Bits());
            std::memcpy(&expected[i], fill, sizeof fill);
            std::memcpy(&actual[i], fill, sizeof fill);
            warning |= reference::Process(tables, card, in[i], expected[i], beyond);
        }
        const std::vector<ProcessedSample> before(actual.begin(), actual.begin() + n);
        for (Kernel kernel : {Kernel::kBest, Kernel::kPortable}) {
            std::copy(before.begin(), before.end(), actual.begin());
            StreamCapture capture;
            Kernel ran = Kernel::kBest;
            const std::int32_t result = ProcessSamples(0, in.data(), actual.data(), n, kernel, &ran);
            capture.Finish();
            fastBatches += ran == Kernel::kAvx2 ? 1 : 0;
            const char *name = kernel == Kernel::kBest ? "best kernel" : "portable kernel";
            ASSERT_EQ(result, warning ? 2 : 1) << "batch " << batch << ", " << name;
            EXPECT_EQ(Count(capture.out(), "*** Not valid 5 ***\n"), static_cast<std::size_t>(beyond)) << batch;
            EXPECT_EQ(Count(capture.err(), "*** Not valid 5 ***\n"), static_cast<std::size_t>(beyond)) << batch;
            for (std::uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::memcmp(&expected[i], &actual[i], sizeof(ProcessedSample)), 0)
                    << "batch " << batch << ", " << name << ", sample " << i << ": " << Describe(in[i], card)
                    << "\n range " << Text(actual[i].range) << " expected " << Text(expected[i].range)
                    << ", uncorrected " << actual[i].uncorrectedRange << " expected " << expected[i].uncorrectedRange;
            }
        }
        compared += n;
    }
    EXPECT_GT(compared, 2000000u);
    // Otherwise the comparison above would have compared the portable kernel with itself.
    if (ProcessorHasAvx2()) {
        EXPECT_GT(fastBatches, kBatches / 4);
    }
}

// The best kernel is the AVX2 one wherever the processor has AVX2 and the card's settings are
// those of a calibrated card; the portable kernel runs when asked for, and for settings the AVX2
// kernel does not cover.
TEST_F(RangeRandom, TheAvx2KernelRunsWhereTheProcessorHasIt) {
    LoadAll(Tables{});
    std::vector<RawSample> in(100);
    std::vector<ProcessedSample> out(in.size());
    const auto n = static_cast<std::uint32_t>(in.size());
    struct Case {
        reference::Card card;
        Kernel asked;
        bool fastWhereAvailable;
    };
    const Case cases[] = {
        {{.calValue = 800, .cardModel = 1, .resolutionCode = 64, .sampleRateOffset = 1.5}, Kernel::kBest, true},
        {{.calValue = 777, .cardModel = 0, .resolutionCode = 128, .sampleRateOffset = -0.75}, Kernel::kBest, true},
        {{.calValue = 800, .cardModel = 1, .resolutionCode = 64, .sampleRateOffset = 1.5}, Kernel::kPortable, false},
        {{.calValue = 0, .cardModel = 1, .resolutionCode = 64, .sampleRateOffset = 0.0}, Kernel::kBest, false},
        {{.calValue = 800, .cardModel = 1, .resolutionCode = 0, .sampleRateOffset = 0.0}, Kernel::kBest, false},
    };
    for (const Case &c : cases) {
        Apply(c.card);
        Kernel ran = Kernel::kBest;
        ASSERT_GE(ProcessSamples(0, in.data(), out.data(), n, c.asked, &ran), 1);
        const Kernel expected = c.fastWhereAvailable && ProcessorHasAvx2() ? Kernel::kAvx2 : Kernel::kPortable;
        EXPECT_EQ(ran, expected) << "cal " << c.card.calValue << ", code " << c.card.resolutionCode;
    }
}

// Converts n random samples of `card` (ranges up to about `scale`) with both kernels, checks
// every record against the reference bit for bit and returns the reference's records.
std::vector<ProcessedSample> MatchReference(Random &rnd, const Tables &t, const reference::Card &card, double scale,
                                            std::uint32_t n) {
    std::vector<RawSample> in(n);
    std::vector<ProcessedSample> expected(n), best(n), portable(n);
    int beyond = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        in[i] = RandomSample(rnd, card, scale);
        std::memset(&expected[i], 0x5A, sizeof expected[i]);
        reference::Process(t, card, in[i], expected[i], beyond);
    }
    std::memset(best.data(), 0x5A, n * sizeof(ProcessedSample));
    std::memset(portable.data(), 0x5A, n * sizeof(ProcessedSample));
    StreamCapture capture;
    EXPECT_GE(ProcessSamples(0, in.data(), best.data(), n, Kernel::kBest), 1);
    EXPECT_GE(ProcessSamples(0, in.data(), portable.data(), n, Kernel::kPortable), 1);
    capture.Finish();
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&expected[i], &best[i], sizeof(ProcessedSample)), 0)
            << "cal " << card.calValue << ", sample " << i << ": " << Describe(in[i], card) << "\n range "
            << Text(best[i].range) << " expected " << Text(expected[i].range);
        EXPECT_EQ(std::memcmp(&expected[i], &portable[i], sizeof(ProcessedSample)), 0) << "cal " << card.calValue;
        if (::testing::Test::HasFailure()) break;
    }
    return expected;
}

// Settings and tables at the edges of what the optimised kernel takes on itself: rows of tiny
// entries, whose extrapolated weights (and with them the polynomial's terms) reach far beyond any
// real sample, mixed in one array with rows of a calibration file; and cal values on both sides of
// the largest the kernel converts itself.
TEST_F(RangeRandom, ExtremeWeightsAndCalValuesMatchTheReference) {
    Random rnd(0xE0E0u);
    Tables t = RandomTables(rnd, 50000.0, true);
    for (int r = 0; r < 256; r += 3) {
        const float base = r % 2 == 0 ? 1e-30f : 1000.0f;
        for (int b = 0; b < 63; ++b) t.rows[r][b] = base * static_cast<float>(1 + b);
    }
    LoadAll(t);
    struct Case {
        std::int32_t calValue;
        std::int32_t cardModel;
        std::int32_t resolutionCode;
    };
    const Case cases[] = {
        {800, 1, 64},     {800, 0, 128},         {(1 << 20) - 1, 1, 128},
        {1 << 20, 0, 32}, {(1 << 20) + 1, 1, 1}, {0x7FFFFFFF, 1, 16},
    };
    for (const Case &k : cases) {
        reference::Card card = RandomCard(rnd);
        card.calValue = k.calValue;
        card.cardModel = k.cardModel;
        card.resolutionCode = k.resolutionCode;
        Apply(card);
        MatchReference(rnd, t, card, 50000.0, 20003);
        if (HasFailure()) return;
    }
}

// Rows of entries one smallest float apart and bins of ranges and temperatures 2^98 and 2^99
// apart: the weights reach about 2^160 and the term c4 g^2 h^2 passes the largest double for
// some samples, while the same product taken with its scale 2^-26 first would not. Every such
// sample must still come out as the ordered polynomial gives it (an infinite correction).
TEST_F(RangeRandom, TermsBeyondTheLargestDoubleMatchTheReference) {
    Random rnd(0x0F10u);
    Tables t;
    for (int b = 0; b < 63; ++b) {
        t.binRanges[b] = std::ldexp(static_cast<float>(b), 98);
        t.binTemperatures[b] = std::ldexp(static_cast<float>(b), 99);
    }
    for (int k = 0; k < 9; ++k) t.coefficients[k] = k == 4 ? 1.0f : 0.0f;
    for (auto &row : t.rows) {
        for (int b = 0; b < 63; ++b) row[b] = b < 10 ? std::ldexp(static_cast<float>(1 + b), -149) : 0.0f;
    }
    LoadAll(t);
    reference::Card card = RandomCard(rnd);
    card.calValue = 800;
    card.cardModel = 1;
    card.resolutionCode = 128;
    card.sampleRateOffset = 0.0;
    Apply(card);
    const std::vector<ProcessedSample> expected = MatchReference(rnd, t, card, 20000.0, 4001);
    int infinite = 0, finite = 0;
    for (const ProcessedSample &e : expected) {
        if (e.invalid != 0 || e.range == 0.0) continue;
        (std::isinf(e.range) ? infinite : finite) += 1;
    }
    EXPECT_GT(infinite, 100);
    EXPECT_GT(finite, 100);
}

// CorrectRange straight on scaled values that sit exactly on, just beside and between a row's
// entries, where a search that is off by one bin would show.
TEST(RangeRandomSearch, ScaledValuesOnAndBesideTheEntries) {
    Random rnd(0xB1115u);
    auto set = std::make_unique<TableSet>();
    Tables t;
    for (int round = 0; round < 40; ++round) {
        t = RandomTables(rnd, rnd.Real(10, 1e6));
        std::memcpy(set->tables.binRanges, t.binRanges, sizeof t.binRanges);
        std::memcpy(set->tables.binTemperatures, t.binTemperatures, sizeof t.binTemperatures);
        std::memcpy(set->tables.temperatureCoefficients, t.coefficients, sizeof t.coefficients);
        std::memcpy(set->tables.uncorrectedRanges, t.rows, sizeof t.rows);
        set->derive();
        for (std::uint32_t row = 0; row < 256; ++row) {
            const float *e = t.rows[row];
            for (int k = 0; k < 63; ++k) {
                const double v = e[k];
                const double next = k < 62 ? e[k + 1] : v * 2 + 1;
                for (double s :
                     {v, std::nextafter(v, -INFINITY), std::nextafter(v, INFINITY), (v + next) / 2, -v, v * 3}) {
                    const std::uint32_t word = row | (static_cast<std::uint32_t>(rnd.Int(0, 255)) << 16);
                    const double want = reference::CorrectRange(t, 0, word, 128, 0.0, s, 1);
                    const double got = CorrectRange(*set, 0, word, 128, 0.0, s, 1);
                    ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0)
                        << "round " << round << " row " << row << " bin " << k << " s " << Text(s) << ": " << Text(got)
                        << " expected " << Text(want);
                }
            }
        }
    }
}

}  // namespace

// The same inputs give the same bits in every build (x86-64 and i686 alike): the conversion's
// outputs over fixed tables, samples and settings hash to one checked-in value. Inputs come from
// a plain linear congruential generator, not from the standard library's distributions.
class RangeEveryBuild : public RangeTest {};

TEST_F(RangeEveryBuild, SameBitsInEveryBuild) {
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 32);
    };
    Tables t;
    for (int b = 0; b < 63; ++b) {
        t.binRanges[b] = static_cast<float>(b) * 200.0f + static_cast<float>(next() % 1000) / 7.0f;
        t.binTemperatures[b] = 25.0f + static_cast<float>(next() % 100) / 9.0f;
    }
    for (int k = 0; k < 9; ++k) t.coefficients[k] = static_cast<float>(static_cast<int>(next() % 2001) - 1000) / 333.0f;
    for (int r = 0; r < 256; ++r) {
        float x = 1000.0f + static_cast<float>(r);
        for (int b = 0; b < 63; ++b) {
            x += 1800.0f + static_cast<float>(next() % 400);
            t.rows[r][b] = x;
        }
        if (r % 17 == 0) t.rows[r][5 + r % 40] = 0.0f;  // a gap
    }
    LoadAll(t);
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the output bytes
    const reference::Card cards[] = {
        {.calValue = 800, .cardModel = 1, .resolutionCode = 64, .sampleRateOffset = 1.5},
        {.calValue = 777, .cardModel = 0, .resolutionCode = 128, .sampleRateOffset = -0.75},
        {.calValue = 803, .cardModel = 1, .resolutionCode = 1, .sampleRateOffset = 0.0},
    };
    std::vector<RawSample> in(5003);
    std::vector<ProcessedSample> out(in.size());
    for (const reference::Card &c : cards) {
        Apply(c);
        for (RawSample &s : in) {
            const std::uint32_t head = next();
            std::memcpy(&s, &head, 4);
            s.encoder1 = next();
            s.encoder2 = next();
            const std::uint32_t coarse = next() % (c.resolutionCode == 1 ? 2000u : 140000u);
            const std::int32_t fine = static_cast<std::int32_t>(next() % 1200u) - 400;  // within 4.5 quarter periods
            s.timeWord =
                (coarse << 13) | (static_cast<std::uint32_t>(fine) & 0x1FFFu) | (next() % 10 == 0 ? 0x80000000u : 0u);
        }
        std::memset(out.data(), 0, out.size() * sizeof(ProcessedSample));
        std::vector<ProcessedSample> portable(out);
        const auto n = static_cast<std::uint32_t>(in.size());
        ASSERT_GE(VexaProcessSamples(0, in.data(), out.data(), n), 1);
        ASSERT_GE(ProcessSamples(0, in.data(), portable.data(), n, Kernel::kPortable), 1);
        ASSERT_EQ(std::memcmp(out.data(), portable.data(), out.size() * sizeof(ProcessedSample)), 0);
        const auto *bytes = reinterpret_cast<const unsigned char *>(out.data());
        for (std::size_t i = 0; i < out.size() * sizeof(ProcessedSample); ++i)
            hash = (hash ^ bytes[i]) * 1099511628211u;
    }
    EXPECT_EQ(hash, 0x9272b8f84c0a3358u) << std::hex << hash;
}
