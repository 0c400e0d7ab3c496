// The AVX2 conversion kernel: four samples at a time, with the operations of the portable kernel
// in the same order (IEEE double, no fused multiply-add: only AVX2 itself is enabled here), so
// both give the same bits. Rows the guided search cannot serve, and the samples left over at the
// end, go through the portable steps. Chosen at run time, on processors that have AVX2.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "range/convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXA_HAS_AVX2_KERNEL 1
#endif

namespace vexa {

#if defined(VEXA_HAS_AVX2_KERNEL)

bool Avx2Available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#define VEXA_AVX2 __attribute__((target("avx2")))

namespace {

// Samples between two checks whether the card is still open.
constexpr std::size_t kChunk = 64;

// The fine-count bounds of the quarter-period rows as integers: for an integer b, b <= x exactly
// when b <= floor(x), and every bound is exact in double. Fine counts lie within -4096 to 4095,
// so bounds beyond +-8192 compare as +-8192 do.
std::int32_t Bound(double x) {
    x = x < -8192.0 ? -8192.0 : (x > 8192.0 ? 8192.0 : x);
    const double f = static_cast<double>(static_cast<std::int32_t>(x));
    return static_cast<std::int32_t>(f > x ? f - 1 : f);
}

// Everything a four-sample step needs that stays the same for the whole call.
struct Constants {
    __m128i zero1, zero2;
    __m256d k1, k2;
    __m128i positive1, positive2, positive3, beyond;  // bounds at 1.5, 2.5, 3.5 and 4.5 quarter periods
    __m128i negative1, negative2, negative3;          // at -2.5, -1.5 and -0.5
    __m256d cal, factor, offset, adjust, scale, model0;
    __m256d guideBase, guideScale;
    __m256d c[kCoefficients];
};

VEXA_AVX2 Constants MakeConstants(const ConversionSettings &s, const TableSet &set) {
    Constants k;
    k.zero1 = _mm_set1_epi32(static_cast<int>(s.zero1));
    k.zero2 = _mm_set1_epi32(static_cast<int>(s.zero2));
    k.k1 = _mm256_set1_pd(s.k1);
    k.k2 = _mm256_set1_pd(s.k2);
    const double q = s.calValue * 0.25;
    k.positive1 = _mm_set1_epi32(Bound(1.5 * q));
    k.positive2 = _mm_set1_epi32(Bound(2.5 * q));
    k.positive3 = _mm_set1_epi32(Bound(3.5 * q));
    k.beyond = _mm_set1_epi32(Bound(4.5 * q));
    k.negative1 = _mm_set1_epi32(Bound(-2.5 * q));
    k.negative2 = _mm_set1_epi32(Bound(-1.5 * q));
    k.negative3 = _mm_set1_epi32(Bound(-0.5 * q));
    k.cal = _mm256_set1_pd(static_cast<double>(s.calValue));
    k.factor = _mm256_set1_pd(ModelRangeFactor(s.cardModel));
    k.offset = _mm256_set1_pd(s.sampleRateOffset);
    k.adjust = _mm256_set1_pd(s.scale.adjust);
    k.scale = _mm256_set1_pd(s.scale.scale);
    k.model0 = _mm256_castsi256_pd(_mm256_set1_epi64x(s.scale.model0 ? -1 : 0));
    k.guideBase = _mm256_set1_pd(set.guideBase);
    k.guideScale = _mm256_set1_pd(set.guideScale);
    for (int i = 0; i < kCoefficients; ++i) k.c[i] = _mm256_set1_pd(set.coefficients[i]);
    return k;
}

// Unsigned 32-bit lanes to double, exactly: as signed after flipping the top bit, plus 2^31.
VEXA_AVX2 inline __m256d UnsignedToDouble(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

// The four 64-bit masks of a double comparison as 32-bit lanes.
VEXA_AVX2 inline __m128i Narrow(__m256d mask) {
    const __m256i picked =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return _mm256_castsi256_si128(picked);
}

VEXA_AVX2 inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
VEXA_AVX2 inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
VEXA_AVX2 inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
VEXA_AVX2 inline __m256d Set(double v) { return _mm256_set1_pd(v); }

// TemperaturePolynomial of four lanes.
VEXA_AVX2 inline __m256d Polynomial(const Constants &k, __m256d T, __m256d ref, __m256d R) {
    const __m256d h = Mul(Sub(T, ref), Set(13.846));
    const __m256d g = Mul(Sub(R, Set(327.68)), Set(0.390625));
    __m256d sum = Mul(Mul(Mul(k.c[0], g), g), Set(0x1p-13));
    sum = Add(sum, Mul(Set(2.46875), h));
    sum = Add(sum, Mul(Mul(k.c[1], g), Set(0x1p-6)));
    sum = Add(sum, Mul(Mul(Mul(k.c[2], h), h), Set(0x1p-14)));
    sum = Add(sum, Mul(Mul(k.c[3], h), Set(0x1p-5)));
    sum = Add(sum, Mul(Mul(Mul(Mul(Mul(k.c[4], g), g), h), h), Set(0x1p-26)));
    sum = Add(sum, Mul(Mul(Mul(Mul(k.c[5], g), g), h), Set(0x1p-18)));
    sum = Add(sum, Mul(Mul(Mul(Mul(k.c[6], g), h), h), Set(0x1p-19)));
    sum = Add(sum, Mul(Mul(Mul(k.c[7], g), h), Set(0x1p-12)));
    sum = Add(sum, k.c[8]);
    return Mul(sum, Set(0.005));
}

// Stores the low and high halves of a and b interleaved: record i gets (a[i], b[i]) at offset.
VEXA_AVX2 inline void StorePairs(ProcessedSample *out, std::size_t offset, __m256d a, __m256d b) {
    const __m256d lo = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
    const __m256d hi = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
    auto at = [out, offset](int i) { return reinterpret_cast<double *>(reinterpret_cast<char *>(out + i) + offset); };
    _mm_storeu_pd(at(0), _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(at(1), _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(at(2), _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(at(3), _mm256_extractf128_pd(hi, 1));
}

// What the passes over a chunk leave for the next, per sample.
struct Pending {
    alignas(32) double scaled[kChunk];
    alignas(32) double temperature[kChunk];
    alignas(16) float scaledUp[kChunk];       // the least float at or above scaled
    alignas(16) std::int32_t bucket[kChunk];  // GuideBucket of scaled
    alignas(16) std::int32_t row[kChunk];
    alignas(16) std::int32_t valid[kChunk];  // all ones for a sample that gets a range
    alignas(16) std::int32_t below[kChunk];  // the row's guide entry, then the candidates below s
    // From the bin search: the bin after the zero fallbacks and its pair of entries (any entries
    // of the row where the bin is 0: the range is then 0).
    alignas(16) std::int32_t bin[kChunk];
    alignas(32) float pair[kChunk][2];
};

// First pass over four samples: every field but the range, and the scaled value with its place
// among the row's candidates. Returns the lanes whose fine count lay beyond 4.5 quarter periods
// (valid samples only). `open` false converts them as samples of a closed card; warnings
// collects the status bytes.
VEXA_AVX2 inline int DecodeFour(const Constants &k, const RawSample *in, ProcessedSample *out, bool open,
                                __m128i &warnings, Pending &p, std::size_t at) {
    // Four records as four rows of 32-bit words, transposed into one vector per word.
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 1));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i head = _mm_unpacklo_epi64(t0, t1);
    const __m128i encoder1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i encoder2 = _mm_unpacklo_epi64(t2, t3);
    const __m128i word = _mm_unpackhi_epi64(t2, t3);
    warnings = _mm_or_si128(warnings, head);

    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i temperatureByte = _mm_and_si128(_mm_srli_epi32(head, 8), byteMask);
    const __m128i signal = _mm_and_si128(_mm_srli_epi32(head, 16), byteMask);
    const __m128i row = _mm_srli_epi32(head, 24);

    const __m256d angle1 = Mul(UnsignedToDouble(_mm_sub_epi32(encoder1, k.zero1)), k.k1);
    const __m256d angle2 = Mul(UnsignedToDouble(_mm_sub_epi32(encoder2, k.zero2)), k.k2);
    StorePairs(out, offsetof(ProcessedSample, angle1), angle1, angle2);
    StorePairs(out, offsetof(ProcessedSample, signal), _mm256_cvtepi32_pd(signal), _mm256_cvtepi32_pd(row));
    _mm256_store_pd(p.temperature + at, Add(Mul(_mm256_cvtepi32_pd(temperatureByte), Set(0.6023)), Set(5.3478)));

    // Valid lanes: invalid bit clear, card open.
    const __m128i valid = open ? _mm_cmpgt_epi32(word, _mm_set1_epi32(-1)) : _mm_setzero_si128();

    // Coarse/fine combination.
    const __m128i fine = _mm_srai_epi32(_mm_slli_epi32(word, 19), 19);
    const __m128i coarse = _mm_srli_epi32(_mm_slli_epi32(word, 1), 14);
    const __m128i negative = _mm_srai_epi32(fine, 31);
    const __m128i b1 = _mm_blendv_epi8(k.positive1, k.negative1, negative);
    const __m128i b2 = _mm_blendv_epi8(k.positive2, k.negative2, negative);
    const __m128i b3 = _mm_blendv_epi8(k.positive3, k.negative3, negative);
    // 1, 0, -1 or -2 added before the division by 4; negative rows add a period after it.
    __m128i before = _mm_add_epi32(_mm_set1_epi32(1), _mm_cmpgt_epi32(fine, b1));
    before = _mm_add_epi32(before, _mm_add_epi32(_mm_cmpgt_epi32(fine, b2), _mm_cmpgt_epi32(fine, b3)));
    // Division by 4 truncating toward zero: a + before is at least -2, and -2 / 4 is 0.
    const __m128i quarter = _mm_srai_epi32(_mm_max_epi32(_mm_add_epi32(coarse, before), _mm_setzero_si128()), 2);
    __m128i periods = _mm_add_epi32(quarter, _mm_srli_epi32(fine, 31));
    const __m128i beyond = _mm_cmpgt_epi32(fine, k.beyond);
    periods = _mm_blendv_epi8(periods, coarse, beyond);
    const int reported = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(beyond, valid)));

    const __m256d timeCount = Add(_mm256_cvtepi32_pd(periods), _mm256_div_pd(_mm256_cvtepi32_pd(fine), k.cal));
    const __m256d doubleRange = Mul(timeCount, k.factor);
    const __m128i integerRange = _mm256_cvttpd_epi32(doubleRange);

    // status, invalid and uncorrectedRange; an invalid sample keeps the caller's uncorrectedRange.
    alignas(16) std::int32_t validLanes[4];
    alignas(16) std::int32_t integerLanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(validLanes), valid);
    _mm_store_si128(reinterpret_cast<__m128i *>(integerLanes), integerRange);
    for (int i = 0; i < 4; ++i) {
        out[i].status = in[i].status;
        std::uint64_t tail;  // invalid, then uncorrectedRange
        std::memcpy(&tail, &out[i].invalid, sizeof tail);
        const std::uint64_t kept = (tail & 0xFFFFFFFF00000000u) | 1u;
        const std::uint64_t fresh = static_cast<std::uint64_t>(static_cast<std::uint32_t>(integerLanes[i])) << 32;
        tail = validLanes[i] != 0 ? fresh : kept;
        std::memcpy(&out[i].invalid, &tail, sizeof tail);
    }

    // The scaled value.
    __m256d x = _mm256_blendv_pd(doubleRange, UnsignedToDouble(integerRange), k.model0);
    x = Add(x, k.offset);
    const __m256d scaled = Mul(Sub(x, k.adjust), k.scale);

    _mm256_store_pd(p.scaled + at, scaled);
    _mm_store_si128(reinterpret_cast<__m128i *>(p.row + at), row);
    _mm_store_si128(reinterpret_cast<__m128i *>(p.valid + at), valid);
    // A float compares with scaled as it compares with the least float at or above scaled: the
    // nearest float, one step up (toward zero below 0) where it lies below scaled.
    const __m128 nearest = _mm256_cvtpd_ps(scaled);
    const __m128i shortOf = Narrow(_mm256_cmp_pd(_mm256_cvtps_pd(nearest), scaled, _CMP_LT_OQ));
    const __m128i bits = _mm_castps_si128(nearest);
    const __m128i step = _mm_or_si128(_mm_srai_epi32(bits, 31), _mm_set1_epi32(1));
    _mm_store_ps(p.scaledUp + at, _mm_castsi128_ps(_mm_add_epi32(bits, _mm_and_si128(shortOf, step))));
    __m256d t = Mul(Sub(scaled, k.guideBase), k.guideScale);
    t = _mm256_max_pd(t, _mm256_setzero_pd());
    t = _mm256_min_pd(t, Set(kGuideBuckets - 1.0));
    _mm_store_si128(reinterpret_cast<__m128i *>(p.bucket + at), _mm256_cvttpd_epi32(t));
    return reported;
}

// Second pass: the bin search, then the bin after the zero fallbacks and its pair of entries,
// sample by sample (scalar loads serve these few dependent lookups better than gathers).
// Guided rows compare two candidates with the float at or above the scaled value. Each lookup
// of a sample's chain (guide, candidates, bin, pair) is a loop of its own over the chunk: the
// loads of one loop are independent of each other and overlap, where one loop over the whole
// chain waits on each sample's dependent loads (the tables exceed the first-level cache).
inline void Search(const TableSet &set, Pending &p, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        p.below[j] = set.guide[static_cast<std::uint32_t>(p.row[j])][p.bucket[j]];
    }
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t r = static_cast<std::uint32_t>(p.row[j]);
        const int guide = p.below[j];
        int below;
        if (guide != 0) {
            const float *c = &set.candidates[r][guide];  // candidates guide and guide + 1
            const float up = p.scaledUp[j];
            below = guide - 1 + (c[0] < up) + (c[1] < up);
            below = below < 63 ? below : 63;
        } else {
            below = CandidatesBelow(set, r, p.scaled[j]);
        }
        p.below[j] = below;
    }
    for (std::size_t j = 0; j < count; ++j) {
        p.bin[j] = set.bin[static_cast<std::uint32_t>(p.row[j])][p.below[j]];
    }
    for (std::size_t j = 0; j < count; ++j) {
        const int l = p.bin[j];
        std::memcpy(p.pair[j], &set.tables.uncorrectedRanges[p.row[j]][l > 0 ? l - 1 : 0], sizeof p.pair[j]);
    }
}

// Third pass over four samples: interpolation and temperature compensation, and the range with
// the temperature.
VEXA_AVX2 inline void CorrectFour(const Constants &k, const TableSet &set, ProcessedSample *out, const Pending &p,
                                  std::size_t at) {
    const __m256d scaled = _mm256_load_pd(p.scaled + at);
    const __m256d T = _mm256_load_pd(p.temperature + at);
    const __m128i valid = _mm_load_si128(reinterpret_cast<const __m128i *>(p.valid + at));
    const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(p.bin + at));
    const __m256 pairs =
        _mm256_permutevar8x32_ps(_mm256_load_ps(p.pair[at]), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(pairs));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(pairs, 1));
    const __m256d w = _mm256_andnot_pd(_mm256_cmp_pd(hi, lo, _CMP_EQ_OQ), _mm256_div_pd(Sub(scaled, lo), Sub(hi, lo)));
    // The spans of the four bins, transposed.
    const __m256d s0 = _mm256_loadu_pd(&set.span[p.bin[at + 0]].range);
    const __m256d s1 = _mm256_loadu_pd(&set.span[p.bin[at + 1]].range);
    const __m256d s2 = _mm256_loadu_pd(&set.span[p.bin[at + 2]].range);
    const __m256d s3 = _mm256_loadu_pd(&set.span[p.bin[at + 3]].range);
    const __m256d u0 = _mm256_unpacklo_pd(s0, s1);  // range0 0 1, temperature0 0 1
    const __m256d u1 = _mm256_unpackhi_pd(s0, s1);  // rangeStep, temperatureStep
    const __m256d u2 = _mm256_unpacklo_pd(s2, s3);
    const __m256d u3 = _mm256_unpackhi_pd(s2, s3);
    const __m256d range0 = _mm256_permute2f128_pd(u0, u2, 0x20);
    const __m256d rangeStep = _mm256_permute2f128_pd(u1, u3, 0x20);
    const __m256d temperature0 = _mm256_permute2f128_pd(u0, u2, 0x31);
    const __m256d temperatureStep = _mm256_permute2f128_pd(u1, u3, 0x31);
    const __m256d R = Add(Mul(rangeStep, w), range0);
    const __m256d ref = Add(Mul(temperatureStep, w), temperature0);
    const __m256d corrected = Sub(R, Polynomial(k, T, ref, R));
    // Range 0 for invalid lanes and rows without a usable pair.
    const __m128i hasRange = _mm_andnot_si128(_mm_cmpeq_epi32(l, _mm_setzero_si128()), valid);
    const __m256d range = _mm256_and_pd(corrected, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(hasRange)));
    StorePairs(out, offsetof(ProcessedSample, range), range, T);
}

}  // namespace

bool Avx2Covers(const ConversionSettings &c) {
    return c.calValue > 0 && c.scale.usable && std::isfinite(c.sampleRateOffset) && std::isfinite(c.scale.scale);
}

VEXA_AVX2 bool ConvertAvx2(const ConversionSettings &c, const TableSet &set, const BoardSlot &slot, const RawSample *in,
                           ProcessedSample *out, std::size_t count) {
    const Constants k = MakeConstants(c, set);
    __m128i warnings = _mm_setzero_si128();
    bool tailWarning = false;
    bool open = true;
    Pending pending;
    std::size_t i = 0;
    while (i < count) {
        open = open && StillOpen(slot);
        const std::size_t chunk = count - i < kChunk ? count - i : kChunk;
        const std::size_t groups = chunk / 4 * 4;
        for (std::size_t j = 0; j < groups; j += 4) {
            int reported = DecodeFour(k, in + i + j, out + i + j, open, warnings, pending, j);
            for (; reported != 0; reported &= reported - 1) ReportFineCountBeyondPeriod();
        }
        // One pass per stage: the stages' chains of dependent loads then overlap across the
        // chunk's groups.
        Search(set, pending, groups);
        for (std::size_t j = 0; j < groups; j += 4) CorrectFour(k, set, out + i + j, pending, j);
        for (std::size_t j = groups; j < chunk; ++j) tailWarning |= ConvertOne(c, set, in[i + j], out[i + j], open);
        i += chunk;
    }
    const bool warned = _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(warnings, 31))) != 0;
    return warned || tailWarning;
}

#else

bool Avx2Available() { return false; }
bool Avx2Covers(const ConversionSettings &) { return false; }
bool ConvertAvx2(const ConversionSettings &c, const TableSet &set, const BoardSlot &slot, const RawSample *in,
                 ProcessedSample *out, std::size_t count) {
    return ConvertPortable(c, set, slot, in, out, count);
}

#endif

}  // namespace vexa
