// The AVX2 conversion kernel: eight samples at a time, with the operations of the portable kernel
// in the same order (IEEE double, no fused multiply-add: only AVX2 itself is enabled here), so
// both give the same bits. Rows the guide cannot serve are searched as the portable kernel
// searches them, and the samples left over at the end go through the portable steps. Chosen at
// run time, on processors that have AVX2.
//
// A chunk of samples goes through four passes, each a short loop whose iterations are
// independent, so that the processor overlaps the long chains of one iteration (a division, the
// table loads, the polynomial's additions) with the next ones: decoding, the bin search,
// interpolation, temperature compensation. The vectors of doubles hold the records of a group of
// four in the order 0 2 1 3 (the order in which the integer lanes widen, see HalfToDouble); the
// passes keep that order, and the stores put each lane back in its record.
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
// For the passes the compiler would otherwise call: a call per group costs the overlap of groups.
#define VEXA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// Samples between two checks whether the card is still open; a multiple of the group of eight.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kGroup = 8;

// Cal values this kernel takes: a fine count plus the cal value, and every bound of the
// quarter-period rows, stay far inside 32 bits. Cards are calibrated to a few hundred.
constexpr std::int32_t kLargestCalValue = 1 << 20;

// The fine-count bound at x quarter periods as an integer: for an integer b, b <= x exactly when
// b <= floor(x), and every bound is exact in double.
std::int32_t Bound(double x) { return static_cast<std::int32_t>(std::floor(x)); }

// Everything a group needs that stays the same for the whole call.
struct Constants {
    __m256i zeros;         // the zero counts, in the lanes of the encoders of two raw samples
    __m256d angleFactors;  // k1 k2 k1 k2
    __m256i cal;           // the cal value in 32-bit lanes
    __m256i positive1, positive2, positive3, beyond;  // bounds at 1.5, 2.5, 3.5 and 4.5 quarter periods
    __m256d calValue, factor, offset, adjust, scale;
    __m256 guideBase, guideScale;
    __m256d c[kCoefficients];
    __m256d scaled[kCoefficients];  // c0 to c8 times their terms' scales
};

VEXA_AVX2 Constants MakeConstants(const ConversionSettings &s, const TableSet &set) {
    Constants k;
    const int z1 = static_cast<int>(s.zero1);
    const int z2 = static_cast<int>(s.zero2);
    k.zeros = _mm256_setr_epi32(0, z1, z2, 0, 0, z1, z2, 0);
    k.angleFactors = _mm256_setr_pd(s.k1, s.k2, s.k1, s.k2);
    k.cal = _mm256_set1_epi32(s.calValue);
    const double q = s.calValue * 0.25;
    k.positive1 = _mm256_set1_epi32(Bound(1.5 * q));
    k.positive2 = _mm256_set1_epi32(Bound(2.5 * q));
    k.positive3 = _mm256_set1_epi32(Bound(3.5 * q));
    k.beyond = _mm256_set1_epi32(Bound(4.5 * q));
    k.calValue = _mm256_set1_pd(static_cast<double>(s.calValue));
    k.factor = _mm256_set1_pd(ModelRangeFactor(s.cardModel));
    k.offset = _mm256_set1_pd(s.sampleRateOffset);
    k.adjust = _mm256_set1_pd(s.scale.adjust);
    k.scale = _mm256_set1_pd(s.scale.scale);
    k.guideBase = _mm256_set1_ps(set.guideBase);
    k.guideScale = _mm256_set1_ps(set.guideScale);
    for (int i = 0; i < kCoefficients; ++i) k.c[i] = _mm256_set1_pd(set.coefficients[i]);
    for (const PolynomialTerm &t : kTemperatureTerms) {
        if (t.coefficient != kFixedCoefficient)
            k.scaled[t.coefficient] = _mm256_set1_pd(set.coefficients[t.coefficient] * t.scale);
    }
    return k;
}

VEXA_AVX2 inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
VEXA_AVX2 inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
VEXA_AVX2 inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
VEXA_AVX2 inline __m256d Set(double v) { return _mm256_set1_pd(v); }

// Integers to double without the conversion instructions, which cost a full cycle each: a 32-bit
// unsigned value u in the low half of a 64-bit lane under the high word 0x43300000 is the double
// 2^52 + u, and subtracting 2^52 leaves u exactly. The unpacks stay within each 128-bit half, so
// of eight 32-bit lanes in the order the records transpose to (0 2 4 6 | 1 3 5 7) the low ones
// give records 0 2 1 3 and the high ones records 4 6 5 7.
VEXA_AVX2 inline __m256i MagicWord() { return _mm256_set1_epi32(0x43300000); }
// Half h (0 low, 1 high) of eight 32-bit lanes as doubles, less `bias`: signed lanes come with
// their top bit flipped (x + 2^31 as unsigned) and a bias of 2^31; the difference of two doubles
// near 2^52 is exact.
VEXA_AVX2 inline __m256d HalfToDouble(__m256i u, int h, double bias = 0.0) {
    const __m256i d = h == 0 ? _mm256_unpacklo_epi32(u, MagicWord()) : _mm256_unpackhi_epi32(u, MagicWord());
    return Sub(_mm256_castsi256_pd(d), Set(0x1p52 + bias));
}

// Unsigned 32-bit lanes to double, exactly, given as signed after flipping the top bit: plus 2^31.
VEXA_AVX2 inline __m256d FlippedToDouble(__m128i flipped) {
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

// The double at `offset` in a record.
inline double *FieldOf(ProcessedSample *record, std::size_t offset) {
    return reinterpret_cast<double *>(reinterpret_cast<char *>(record) + offset);
}

// Stores the lanes of a (records 0 2 1 3) at offset in records 0 to 3.
VEXA_AVX2 inline void StoreEach(ProcessedSample *out, std::size_t offset, __m256d a) {
    const __m128d low = _mm256_castpd256_pd128(a);
    const __m128d high = _mm256_extractf128_pd(a, 1);
    _mm_storel_pd(FieldOf(out + 0, offset), low);
    _mm_storeh_pd(FieldOf(out + 2, offset), low);
    _mm_storel_pd(FieldOf(out + 1, offset), high);
    _mm_storeh_pd(FieldOf(out + 3, offset), high);
}

// Stores the lanes of a and b, as two adjacent doubles at offset, in records 0 to 3.
VEXA_AVX2 inline void StorePairs(ProcessedSample *out, std::size_t offset, __m256d a, __m256d b) {
    const __m256d lo = _mm256_unpacklo_pd(a, b);  // records 0 and 1
    const __m256d hi = _mm256_unpackhi_pd(a, b);  // records 2 and 3
    _mm_storeu_pd(FieldOf(out + 0, offset), _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(FieldOf(out + 1, offset), _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(FieldOf(out + 2, offset), _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(FieldOf(out + 3, offset), _mm256_extractf128_pd(hi, 1));
}

// The two angles of two adjacent records, from their raw samples as loaded: the counts less the
// zero counts, moved into 64-bit lanes under the magic word and scaled. One half per record.
VEXA_AVX2 inline void StoreAngles(const Constants &k, __m256i records, ProcessedSample *out) {
    const __m256i counts = _mm256_sub_epi32(records, k.zeros);
    const __m256i spread = _mm256_shuffle_epi32(counts, _MM_SHUFFLE(3, 2, 2, 1));  // encoder 1 in 0, encoder 2 in 2
    const __m256d angles =
        Mul(Sub(_mm256_castsi256_pd(_mm256_blend_epi32(spread, MagicWord(), 0xAA)), Set(0x1p52)), k.angleFactors);
    _mm_storeu_pd(&out[0].angle1, _mm256_castpd256_pd128(angles));
    _mm_storeu_pd(&out[1].angle1, _mm256_extractf128_pd(angles, 1));
}

// What the passes over a chunk leave for the next, per lane position (records 0 2 1 3 in each
// group of four positions).
struct Pending {
    alignas(32) double scaled[kChunk];
    alignas(32) double temperature[kChunk];
    alignas(32) float nearest[kChunk];        // the float nearest the scaled value
    alignas(32) std::int32_t bucket[kChunk];  // row * kGuideBuckets + GuideBucket of the nearest float
    alignas(32) std::int64_t valid[kChunk];   // all ones for a sample that gets a range
    // From the bin search: the bin after the zero fallbacks.
    alignas(32) std::int32_t bin[kChunk];
    // From the interpolation.
    alignas(32) double range[kChunk];
    alignas(32) double reference[kChunk];
};

// First pass, over eight samples: every field but the range, and for the later passes the
// temperature, validity, scaled value and guide bucket. Returns the lanes whose fine count lay
// beyond 4.5 quarter periods (valid samples only). `open` false converts the samples as those of
// a closed card; `warnings` collects the status bytes.
template <bool Model0>
VEXA_AVX2 inline int DecodeEight(const Constants &k, const RawSample *in, ProcessedSample *out, bool open,
                                 __m256i &warnings, Pending &p, std::size_t at) {
    // Records 0|1, 2|3, 4|5 and 6|7, transposed into one vector per word.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 6));
    StoreAngles(k, a, out + 0);
    StoreAngles(k, b, out + 2);
    StoreAngles(k, c, out + 4);
    StoreAngles(k, d, out + 6);
    const __m256i t0 = _mm256_unpacklo_epi32(a, b);
    const __m256i t1 = _mm256_unpacklo_epi32(c, d);
    const __m256i t2 = _mm256_unpackhi_epi32(a, b);
    const __m256i t3 = _mm256_unpackhi_epi32(c, d);
    const __m256i head = _mm256_unpacklo_epi64(t0, t1);
    const __m256i word = _mm256_unpackhi_epi64(t2, t3);
    warnings = _mm256_or_si256(warnings, head);

    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i temperatureByte = _mm256_and_si256(_mm256_srli_epi32(head, 8), byteMask);
    const __m256i signal = _mm256_and_si256(_mm256_srli_epi32(head, 16), byteMask);
    const __m256i row = _mm256_srli_epi32(head, 24);
    for (std::size_t r = 0; r < kGroup; ++r) out[r].status = in[r].status;

    // Valid lanes: invalid bit clear, card open; as 32-bit masks and, in the order of the doubles,
    // as 64-bit ones.
    const __m256i valid = open ? _mm256_cmpgt_epi32(word, _mm256_set1_epi32(-1)) : _mm256_setzero_si256();
    const __m256i valid64[2] = {_mm256_unpacklo_epi32(valid, valid), _mm256_unpackhi_epi32(valid, valid)};

    // Coarse/fine combination. A negative fine count b takes the quarter-period row of b + c and
    // one period more; a fine count beyond 4.5 quarter periods (never a negative one) takes the
    // coarse count undivided.
    const __m256i fine = _mm256_srai_epi32(_mm256_slli_epi32(word, 19), 19);
    const __m256i coarse = _mm256_srli_epi32(_mm256_slli_epi32(word, 1), 14);
    const __m256i shifted = _mm256_add_epi32(fine, _mm256_and_si256(_mm256_srai_epi32(fine, 31), k.cal));
    // 1, 0, -1 or -2 added before the division by 4.
    __m256i before = _mm256_add_epi32(_mm256_set1_epi32(1), _mm256_cmpgt_epi32(shifted, k.positive1));
    before = _mm256_add_epi32(
        before, _mm256_add_epi32(_mm256_cmpgt_epi32(shifted, k.positive2), _mm256_cmpgt_epi32(shifted, k.positive3)));
    // Division by 4 truncating toward zero: a + before is at least -2, and -2 / 4 is 0.
    const __m256i quarter =
        _mm256_srai_epi32(_mm256_max_epi32(_mm256_add_epi32(coarse, before), _mm256_setzero_si256()), 2);
    __m256i periods = _mm256_add_epi32(quarter, _mm256_srli_epi32(fine, 31));  // never negative
    const __m256i beyond = _mm256_cmpgt_epi32(shifted, k.beyond);
    periods = _mm256_blendv_epi8(periods, coarse, beyond);
    const int reported = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(beyond, valid)));
    const __m256i flippedFine = _mm256_xor_si256(fine, _mm256_set1_epi32(static_cast<int>(0x80000000u)));

    __m256d scaled[2];
    __m128 nearest[2];
    for (int h = 0; h < 2; ++h) {
        const __m256d temperature = Add(Mul(HalfToDouble(temperatureByte, h), Set(kTemperatureSlope)), Set(kTemperatureOffset));
        _mm256_store_pd(p.temperature + at + 4 * h, temperature);
        StorePairs(out + 4 * h, offsetof(ProcessedSample, temperature), temperature, HalfToDouble(signal, h));

        const __m256d timeCount =
            Add(HalfToDouble(periods, h), _mm256_div_pd(HalfToDouble(flippedFine, h, 0x1p31), k.calValue));
        const __m256d doubleRange = Mul(timeCount, k.factor);
        const __m128i integer = _mm256_cvttpd_epi32(doubleRange);
        if constexpr (Model0) {
            const __m128i flipped = _mm_xor_si128(integer, _mm_set1_epi32(static_cast<int>(0x80000000u)));
            scaled[h] = Mul(Sub(Add(FlippedToDouble(flipped), k.offset), k.adjust), k.scale);
        } else {
            scaled[h] = Mul(Add(doubleRange, k.offset), k.scale);  // x - 0.0 is x
        }
        _mm256_store_pd(p.scaled + at + 4 * h, scaled[h]);
        nearest[h] = _mm256_cvtpd_ps(scaled[h]);
        _mm256_store_si256(reinterpret_cast<__m256i *>(p.valid + at + 4 * h), valid64[h]);

        // invalid and uncorrectedRange as one 64-bit word per record, stored with the row
        // selector: 0 and the integer range, or 1 and the caller's uncorrectedRange for an
        // invalid sample.
        ProcessedSample *const records = out + 4 * h;
        auto tailOf = [records](int r) { return reinterpret_cast<const __m128i *>(&records[r].invalid); };
        const __m256i kept =
            _mm256_set_m128i(_mm_unpacklo_epi64(_mm_loadl_epi64(tailOf(1)), _mm_loadl_epi64(tailOf(3))),
                             _mm_unpacklo_epi64(_mm_loadl_epi64(tailOf(0)), _mm_loadl_epi64(tailOf(2))));
        const __m256i keptInvalid =
            _mm256_or_si256(_mm256_and_si256(kept, _mm256_set1_epi64x(~0xFFFFFFFFll)), _mm256_set1_epi64x(1));
        const __m256i fresh = _mm256_slli_epi64(_mm256_cvtepu32_epi64(integer), 32);
        const __m256i tail = _mm256_blendv_epi8(keptInvalid, fresh, valid64[h]);
        StorePairs(records, offsetof(ProcessedSample, rowSelector), HalfToDouble(row, h), _mm256_castsi256_pd(tail));
    }

    // GuideBucket of the nearest float, in the row's run of buckets.
    const __m256 nearestFloats = _mm256_set_m128(nearest[1], nearest[0]);
    _mm256_store_ps(p.nearest + at, nearestFloats);
    __m256 t = _mm256_mul_ps(_mm256_sub_ps(nearestFloats, k.guideBase), k.guideScale);
    t = _mm256_max_ps(t, _mm256_setzero_ps());
    t = _mm256_min_ps(t, _mm256_set1_ps(kGuideBuckets - 1.0f));
    static_assert(kGuideBuckets == 1 << 7);
    const __m256i rowInOrder = _mm256_permutevar8x32_epi32(row, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256i bucket = _mm256_add_epi32(_mm256_slli_epi32(rowInOrder, 7), _mm256_cvttps_epi32(t));
    _mm256_store_si256(reinterpret_cast<__m256i *>(p.bucket + at), bucket);
    return reported;
}

// Second pass: the bin search, eight lanes at a time. The lanes' guide entries are loaded one by
// one (scalar loads serve this lookup better than gathers), entries 0 1 4 5 into one vector and
// 2 3 6 7 into another, from which two in-lane shuffles give their thresholds and their bytes in
// lane order. The lanes of rows that are not guided, and those whose comparison needs the exact
// value, take the portable kernel's search.
//
// A float threshold t and the nearest float n of a double s: t < n implies t < s and t > n
// implies t > s, as rounding to nearest never reverses an order; only t == n needs s itself.
VEXA_AVX2 inline void SearchEight(const TableSet &set, Pending &p, std::size_t at) {
    static_assert(sizeof(GuideEntry) == 8 && offsetof(GuideEntry, below) == 4 && offsetof(GuideEntry, above) == 5 &&
                  offsetof(GuideEntry, guided) == 6);
    const GuideEntry *guide = &set.guide[0][0];
    auto entryOf = [guide, &p, at](int i) { return &guide[static_cast<std::uint32_t>(p.bucket[at + i])]; };
    auto twoEntries = [&entryOf](int i, int j) {
        const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(entryOf(i))));
        return _mm_loadh_pd(low, reinterpret_cast<const double *>(entryOf(j)));
    };
    const __m256 first = _mm256_castpd_ps(_mm256_set_m128d(twoEntries(4, 5), twoEntries(0, 1)));
    const __m256 second = _mm256_castpd_ps(_mm256_set_m128d(twoEntries(6, 7), twoEntries(2, 3)));
    const __m256 thresholds = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i bytes = _mm256_castps_si256(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256 nearest = _mm256_load_ps(p.nearest + at);
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(thresholds, nearest, _CMP_LT_OQ));
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i l = _mm256_blendv_epi8(_mm256_and_si256(bytes, byteMask),
                                         _mm256_and_si256(_mm256_srli_epi32(bytes, 8), byteMask), above);
    _mm256_store_si256(reinterpret_cast<__m256i *>(p.bin + at), l);
    const __m256i unguided =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srli_epi32(bytes, 16), byteMask), _mm256_setzero_si256());
    const __m256 tie = _mm256_cmp_ps(thresholds, nearest, _CMP_EQ_UQ);
    int exact = _mm256_movemask_ps(_mm256_or_ps(_mm256_castsi256_ps(unguided), tie));
    for (; exact != 0; exact &= exact - 1) {
        const std::size_t j = at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(exact)));
        p.bin[j] = SearchBin(set, static_cast<std::uint32_t>(p.bucket[j]) / kGuideBuckets, p.scaled[j]);
    }
}

// Third pass, over four lanes: the weight, the interpolated range and the reference temperature.
VEXA_AVX2 inline void InterpolateFour(const TableSet &set, Pending &p, std::size_t at) {
    const __m256d scaled = _mm256_load_pd(p.scaled + at);
    // The pairs of entries of the four bins, one 64-bit load each.
    auto pairOf = [&set, &p, at](int i) {
        const std::uint32_t row = static_cast<std::uint32_t>(p.bucket[at + i]) / kGuideBuckets;
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&set.pairs[row][p.bin[at + i]]));
    };
    // Widened as lo hi of lanes 0 and 2, and of lanes 1 and 3: the unpacks then sort them in-lane.
    const __m256d pairs02 = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_unpacklo_epi64(pairOf(0), pairOf(2))));
    const __m256d pairs13 = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_unpacklo_epi64(pairOf(1), pairOf(3))));
    const __m256d lo = _mm256_unpacklo_pd(pairs02, pairs13);
    const __m256d hi = _mm256_unpackhi_pd(pairs02, pairs13);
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
    _mm256_store_pd(p.range + at, Add(Mul(rangeStep, w), range0));
    _mm256_store_pd(p.reference + at, Add(Mul(temperatureStep, w), temperature0));
}

// The temperature polynomial of N vectors of four lanes, from its range and temperature terms g
// and h, with the coefficients as they are or (Prescaled) times their terms' scales.
//
// The prescaled form saves a multiplication per term and gives the same bits whenever |g| and
// |h| are at most 2^100: a coefficient lies within 2^-149 and 2^128 or is 0, g and h are 0 or at
// least 2^-48 (the smallest step of R - 327.68 and T - ref), so every product of up to five
// factors and its scale stays between 2^-400 and 2^600. Real samples are far inside; the caller
// checks the bound and takes the plain form otherwise.
//
// The polynomial's coefficients and constants as vectors. Like the templates of the polynomial,
// these are target-neutral and always inlined, so that they take the AVX2 target of the function
// they are inlined into; no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
struct VectorCoefficients {
    const __m256d *c;
    [[gnu::always_inline]] __m256d operator()(int i) const { return c[i]; }
};
struct Broadcast {
    [[gnu::always_inline]] __m256d operator()(double x) const { return __m256d{x, x, x, x}; }
};
#pragma GCC diagnostic pop

template <bool Prescaled, int N>
VEXA_AVX2_INLINE void PolynomialOf(const Constants &k, const __m256d *g, const __m256d *h, __m256d *result) {
    EvaluateTemperatureTerms<Prescaled, N>(VectorCoefficients{Prescaled ? k.scaled : k.c}, Broadcast{}, g, h, result);
}

// Lanes where |x| exceeds 2^100 or x is NaN: the bits of magnitudes, compared as integers, order
// as the magnitudes do, and those of a NaN lie above those of infinity.
VEXA_AVX2 inline __m256i Beyond2To100(__m256d x) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    return _mm256_cmpgt_epi64(magnitude, _mm256_castpd_si256(Set(0x1p100)));
}

// Fourth pass, over one group of eight lanes: temperature compensation, then the range; 0 for
// invalid samples and rows without a usable pair.
VEXA_AVX2_INLINE void CompensateEight(const Constants &k, ProcessedSample *chunk, const Pending &p, std::size_t at) {
    __m256d R[2], T[2], g[2], h[2], correction[2];
    __m256i beyond = _mm256_setzero_si256();  // lanes where |g| or |h| exceeds 2^100, or is NaN
    for (int n = 0; n < 2; ++n) {
        R[n] = _mm256_load_pd(p.range + at + 4 * n);
        T[n] = _mm256_load_pd(p.temperature + at + 4 * n);
        h[n] = Mul(Sub(T[n], _mm256_load_pd(p.reference + at + 4 * n)), Set(kTemperatureTermFactor));
        g[n] = Mul(Sub(R[n], Set(kRangeTermOrigin)), Set(kRangeTermFactor));
        beyond = _mm256_or_si256(beyond, _mm256_or_si256(Beyond2To100(g[n]), Beyond2To100(h[n])));
    }
    if (_mm256_testz_si256(beyond, beyond) != 0) {
        PolynomialOf<true, 2>(k, g, h, correction);
    } else {
        PolynomialOf<false, 2>(k, g, h, correction);
    }
    for (int n = 0; n < 2; ++n) {
        const std::size_t a = at + 4 * n;
        const __m256i valid = _mm256_load_si256(reinterpret_cast<const __m256i *>(p.valid + a));
        const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(p.bin + a));
        const __m256i hasRange =
            _mm256_andnot_si256(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(l, _mm_setzero_si128())), valid);
        const __m256d range = _mm256_and_pd(Sub(R[n], correction[n]), _mm256_castsi256_pd(hasRange));
        StoreEach(chunk + a, offsetof(ProcessedSample, range), range);
    }
}

// Samples ahead whose raw samples and records are fetched while a group converts: long arrays
// then stream through the caches at the pace of the conversion instead of stalling on memory.
constexpr std::size_t kAhead = 2 * kChunk;

inline void Prefetch(const RawSample *in, ProcessedSample *out) {
    _mm_prefetch(reinterpret_cast<const char *>(in), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(in + 4), _MM_HINT_T0);
    for (std::size_t k = 0; k < kGroup; ++k) __builtin_prefetch(out + k, 1);
}

template <bool Model0>
VEXA_AVX2 bool Convert(const ConversionSettings &c, const TableSet &set, const CardLiveness &stillOpen,
                       const RawSample *in, ProcessedSample *out, std::size_t count) {
    const Constants k = MakeConstants(c, set);
    __m256i warnings = _mm256_setzero_si256();
    bool tailWarning = false;
    bool open = true;
    Pending pending;
    std::size_t i = 0;
    while (i < count) {
        open = open && stillOpen();
        const std::size_t chunk = count - i < kChunk ? count - i : kChunk;
        const std::size_t groups = chunk / kGroup * kGroup;
        const RawSample *from = in + i;
        ProcessedSample *to = out + i;
        for (std::size_t j = 0; j < groups; j += kGroup) {
            if (i + j + kAhead < count) Prefetch(from + j + kAhead, to + j + kAhead);
            int reported = DecodeEight<Model0>(k, from + j, to + j, open, warnings, pending, j);
            for (; reported != 0; reported &= reported - 1) ReportFineCountBeyondPeriod();
        }
        for (std::size_t j = 0; j < groups; j += kGroup) SearchEight(set, pending, j);
        for (std::size_t j = 0; j < groups; j += 4) InterpolateFour(set, pending, j);
        for (std::size_t j = 0; j < groups; j += kGroup) CompensateEight(k, to, pending, j);
        for (std::size_t j = groups; j < chunk; ++j) tailWarning |= ConvertOne(c, set, from[j], to[j], open);
        i += chunk;
    }
    const bool warned = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(warnings, 31))) != 0;
    return warned || tailWarning;
}

}  // namespace

bool Avx2Covers(const ConversionSettings &c) {
    return c.calValue > 0 && c.calValue <= kLargestCalValue && c.scale.usable && std::isfinite(c.sampleRateOffset) &&
           std::isfinite(c.scale.scale);
}

bool ConvertAvx2(const ConversionSettings &c, const TableSet &set, const CardLiveness &open, const RawSample *in,
                 ProcessedSample *out, std::size_t count) {
    return c.scale.model0 ? Convert<true>(c, set, open, in, out, count) : Convert<false>(c, set, open, in, out, count);
}

#else

bool Avx2Available() { return false; }
bool Avx2Covers(const ConversionSettings &) { return false; }
bool ConvertAvx2(const ConversionSettings &c, const TableSet &set, const CardLiveness &open, const RawSample *in,
                 ProcessedSample *out, std::size_t count) {
    return ConvertPortable(c, set, open, in, out, count);
}

#endif

}  // namespace vexa
