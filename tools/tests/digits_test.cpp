// The CSV's digits against std::to_chars, which wrote them before and defines them: every value
// must come out character for character as to_chars writes it. Compared over the values the
// writers meet (every temperature byte, encoder angles, ranges and coordinates of either sign),
// over doubles of any bit pattern, and where a scaled integer could go wrong: within a few units
// in the last place of every kind of half (exact ties, which to_chars rounds to even, and the
// decimal halves no double holds), about the integers, at the fast path's 2^52 limit, at zero of
// either sign, subnormals, the largest doubles, infinities and NaN.
#include "digits.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "range/correct.h"

namespace vexa::scan {
namespace {

template <int Precision>
std::string Expected(double v) {
    char buf[kFixedRoom];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, Precision);
    EXPECT_EQ(r.ec, std::errc());
    return std::string(buf, r.ptr);
}

template <int Precision>
std::string Written(double v) {
    char buf[kFixedRoom];
    return std::string(buf, PutFixed<Precision>(buf, v));
}

// Compares one value at one precision; counts the failures and reports the first few.
struct Comparison {
    int failures = 0;
    std::uint64_t compared = 0;
    template <int Precision>
    void check(double v) {
        ++compared;
        std::string want = Expected<Precision>(v), got = Written<Precision>(v);
        if (want == got) return;
        if (++failures <= 10)
            ADD_FAILURE() << "precision " << Precision << ", value " << std::hexfloat << v << ": to_chars '" << want
                          << "', PutFixed '" << got << "'";
    }
    // Each precision the CSV writes (3: millimetres, 4: degrees Celsius, 6: radians), and the rest.
    void all(double v) {
        check<1>(v);
        check<2>(v);
        check<3>(v);
        check<4>(v);
        check<5>(v);
        check<6>(v);
        check<7>(v);
        check<8>(v);
        check<9>(v);
    }
    // v, its neighbours up to `ulps` either way, and all of them negated.
    void around(double v, int ulps) {
        double up = v, down = v;
        all(v);
        all(-v);
        for (int k = 0; k < ulps; ++k) {
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
            for (double w : {up, down}) {
                all(w);
                all(-w);
            }
        }
    }
};

TEST(Digits, FixedIsToCharsAtTheEdges) {
    Comparison c;
    const double kEdges[] = {0.0,
                             1.0,
                             0.5,
                             0.25,
                             0.1,
                             9.9999995,
                             999.9995,
                             0.0005,
                             0.0015,
                             2.5e-4,
                             1e-10,
                             DBL_MIN,
                             DBL_TRUE_MIN,
                             DBL_MIN / 3,
                             DBL_MAX,
                             1e15,
                             1e16,
                             1e22,
                             1e38,
                             static_cast<double>(FLT_MAX),
                             4503599627370496.0,  // 2^52
                             4503599627370495.5,
                             9007199254740992.0,  // 2^53
                             2147483647.0,
                             4294967295.0,
                             3.141592653589793,
                             6.283185307179586,
                             12000.0,
                             65535.0};
    for (double v : kEdges) c.around(v, 4);
    // The fast path's limit: 2^52 once scaled, at each precision.
    for (int p = 1; p <= 9; ++p) c.around(0x1p52 / std::pow(10.0, p), 8);
    constexpr double kInf = std::numeric_limits<double>::infinity(), kNaN = std::numeric_limits<double>::quiet_NaN();
    for (double v : {kInf, -kInf, kNaN, -kNaN})
        c.all(v);
    EXPECT_EQ(c.failures, 0) << "of " << c.compared;
}

TEST(Digits, FixedIsToCharsAboutEveryKindOfHalf) {
    Comparison c;
    std::mt19937_64 random(20270105);
    // Exact ties: j / 2^(p + 1) with j odd is a half once scaled by 10^p (to_chars rounds it to the
    // even neighbour); and j / 2^k for other k, halves at some precisions and not at others.
    for (int k = 1; k <= 12; ++k)
        for (int i = 0; i < 300; ++i) {
            double j = static_cast<double>(2 * (random() % 5000000) + 1);
            c.around(std::ldexp(j, -k), 2);
        }
    // The decimal halves (n + 0.5) / 10^p, which no double holds exactly: the nearest double and
    // its neighbours lie a fraction of a unit in the last place from the half.
    std::uniform_int_distribution<std::uint64_t> whole(0, 40000000000ULL);
    for (int i = 0; i < 5000; ++i) {
        double n = static_cast<double>(whole(random) >> (random() % 36));
        c.around((n + 0.5) / 1000.0, 3);
        c.around((n + 0.5) / 10000.0, 3);
        c.around((n + 0.5) / 1000000.0, 3);
        c.around(n / 1000.0, 1);
    }
    EXPECT_EQ(c.failures, 0) << "of " << c.compared;
}

TEST(Digits, FixedIsToCharsOverTheWritersValuesAndAnyDouble) {
    Comparison c;
    std::mt19937_64 random(7200);
    // Every temperature the conversion gives, and what the sample fields hold as doubles.
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        c.all(SampleTemperature(byte));
        c.all(static_cast<double>(byte));
    }
    // Encoder angles: counts from the zero times the radians of a count, for counts per
    // revolution a recording may hold.
    for (std::uint32_t perRev : {1u, 3u, 1000u, 4096u, 10000u, 36000u, 1u << 20, 0xffffffffu}) {
        const double k = 2 * 3.141592653589793 / perRev;
        for (int i = 0; i < 4000; ++i) c.all(static_cast<double>(static_cast<std::uint32_t>(random())) * k);
        for (std::uint32_t counts = 0; counts < 2000; ++counts) c.all(counts * k);
    }
    // Ranges and coordinates in millimetres, either sign; any magnitude, log-uniform.
    std::uniform_real_distribution<double> mm(-13000.0, 13000.0), exponent(-30.0, 40.0);
    for (int i = 0; i < 100000; ++i) {
        c.check<3>(mm(random));
        double v = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
        c.check<3>(v);
        c.check<4>(v);
        c.check<6>(v);
    }
    // Beyond the fast path: 2^52 to 2^64 once scaled.
    for (int i = 0; i < 20000; ++i) {
        double v = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, 52 + static_cast<int>(random() % 12));
        c.check<3>(v / 1e3);
        c.check<4>(v / 1e4);
        c.check<6>(-v / 1e6);
    }
    // Doubles of any bit pattern, and floats widened (the lookup file's ranges are floats).
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        c.check<3>(v);
        c.check<6>(v);
        auto b32 = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, sizeof f);
        c.check<3>(static_cast<double>(f));
        c.check<4>(static_cast<double>(f));
    }
    EXPECT_EQ(c.failures, 0) << "of " << c.compared;
}

TEST(Digits, IntegersAreToChars) {
    std::mt19937_64 random(3);
    std::vector<std::int64_t> values = {0,
                                        1,
                                        -1,
                                        9,
                                        10,
                                        99,
                                        100,
                                        std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t p = 1; p > 0 && p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10)
        for (std::int64_t v : {p - 1, p, p + 1}) values.push_back(v);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<std::int64_t>(random() >> (random() % 64)));
    int failures = 0;
    for (std::int64_t v : values) {
        char want[kIntegerRoom + 1], got[kIntegerRoom + 1];
        std::string w(want, std::to_chars(want, want + sizeof want, v).ptr);
        std::string g(got, PutSigned(got, v));
        if (w != g && ++failures <= 10) ADD_FAILURE() << v << ": '" << g << "'";
        if (v >= 0) {
            std::string u(got, PutUnsigned(got, static_cast<std::uint64_t>(v)));
            if (w != u && ++failures <= 10) ADD_FAILURE() << v << " unsigned: '" << u << "'";
        }
    }
    char buf[kIntegerRoom];
    EXPECT_EQ(std::string(buf, PutUnsigned(buf, std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vexa::scan
