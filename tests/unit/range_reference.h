// A plain implementation of the per-sample conversion, written step by step from the description
// of the conversion and kept deliberately naive (linear bin search, one branch per row of every
// table), against which the library's optimised path is checked bit for bit. It shares no code
// with the library. Where the description leaves the result open it follows the library's
// documented choices: a cal value of 0 follows IEEE arithmetic and gives integer range 0 and range
// 0 on every model, a resolution code of 0 or a non-finite scaled value gives range 0, a lookup that would need an
// entry outside the row gives 0, and encoder 2 without counts per revolution gives angle 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vexa.h"

namespace vexa::test::reference {

struct Tables {
    float binRanges[100] = {};
    float binTemperatures[100] = {};
    float coefficients[9] = {};
    float rows[256][63] = {};
};

struct Card {
    std::int32_t calValue = 800;
    std::int32_t cardModel = 1;
    std::int32_t resolutionCode = 128;
    double sampleRateOffset = 0;
    std::uint32_t counts1 = 2000;
    std::uint32_t counts2 = 2000;
    std::uint32_t zero1 = 0;
    std::uint32_t zero2 = 0;
};

inline double Combine(std::int32_t a, std::int32_t b, std::int32_t c, int &beyond) {
    double q = c * 0.25;
    double f;
    if (c == 0) {
        f = b == 0 ? std::numeric_limits<double>::quiet_NaN()
                   : (b > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    } else {
        f = (double)b / (double)c;
    }
    long long A = a;
    long long n;
    if (b >= 0) {
        if (b <= 1.5 * q)
            n = (A + 1) / 4;
        else if (b <= 2.5 * q)
            n = A / 4;
        else if (b <= 3.5 * q)
            n = (A - 1) / 4;
        else if (b <= 4.5 * q)
            n = (A - 2) / 4;
        else {
            n = A;
            ++beyond;
        }
    } else {
        if (b <= -2.5 * q)
            n = (A + 1) / 4 + 1;
        else if (b <= -1.5 * q)
            n = A / 4 + 1;
        else if (b <= -0.5 * q)
            n = (A - 1) / 4 + 1;
        else
            n = (A - 2) / 4 + 1;
    }
    return (double)n + f;
}

inline std::int32_t Truncate(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::trunc(d);
    if (t < -2147483648.0 || t > 2147483647.0) return 0;
    return (std::int32_t)t;
}

// ScaleRawRange without the card checks: false for the invalid bit.
inline bool Scale(std::uint32_t word, const Card &card, std::int32_t &integerRange, double &doubleRange, int &beyond) {
    std::int32_t fine = (std::int32_t)(word & 0x1FFF);
    if (fine & 0x1000) fine -= 0x2000;
    if (word & 0x80000000u) return false;
    std::int32_t coarse = (std::int32_t)((word >> 13) & 0x3FFFF);
    double t = Combine(coarse, fine, card.calValue, beyond);
    double factor = card.cardModel == 0 ? 10.48576 : 104.8576;
    doubleRange = t * factor;
    integerRange = Truncate(doubleRange);
    return true;
}

inline double TemperatureCorrection(const Tables &tb, double T, double R, int l, double w) {
    double ref =
        ((double)tb.binTemperatures[l] - (double)tb.binTemperatures[l - 1]) * w + (double)tb.binTemperatures[l - 1];
    double h = (T - ref) * 13.846;
    double g = (R - 327.68) * 0.390625;
    const float *c = tb.coefficients;
    double terms[10] = {
        (double)c[0] * g * g * 0.0001220703125,
        2.46875 * h,
        (double)c[1] * g * 0.015625,
        (double)c[2] * h * h * 0.00006103515625,
        (double)c[3] * h * 0.03125,
        (double)c[4] * g * g * h * h * (1.0 / 67108864.0),
        (double)c[5] * g * g * h * (1.0 / 262144.0),
        (double)c[6] * g * h * h * (1.0 / 524288.0),
        (double)c[7] * g * h * 0.000244140625,
        (double)c[8],
    };
    double sum = 0;
    for (int i = 0; i < 10; ++i) sum = i == 0 ? terms[0] : sum + terms[i];
    return sum * 0.005;
}

inline double CorrectRange(const Tables &tb, std::uint32_t integerRange, std::uint32_t word, std::int32_t code,
                           double offset, double doubleRange, std::int32_t model) {
    int row = (int)(word & 0xFF);
    int temperatureByte = (int)((word >> 16) & 0xFF);
    double x = model == 0 ? (double)integerRange : doubleRange;
    x = x + offset;
    if (model == 0) {
        if (code == 128)
            x = x - 2;
        else if (code == 64 || code == 32)
            x = x - 1;
    }
    if (code == 0) return 0;
    double s = x * (128.0 / (double)code);
    if (!std::isfinite(s)) return 0;
    double T = temperatureByte * 0.6023 + 5.3478;
    const float *e = tb.rows[row];
    int l;
    if ((double)e[0] >= s) {
        l = 1;
    } else {
        bool seen = false;
        for (int i = 0;; ++i) {
            if (e[i] > 0) {
                seen = true;
            } else if (seen) {
                l = i - 1;
                if (l == 0) l = 1;
                break;
            }
            if (i + 1 > 62) return 0;  // the row has no entry i + 1
            if ((double)e[i + 1] >= s) {
                l = i + 1;
                break;
            }
        }
    }
    double lo = e[l - 1];
    double hi = e[l];
    if (lo == 0) {
        l = l + 1;
        lo = hi;
        if (l > 62) return 0;
        hi = e[l];
    }
    if (hi == 0) {
        l = l - 1;
        hi = lo;
        if (l - 1 < 0) return 0;
        lo = e[l - 1];
        if (hi == 0) return 0;
    }
    if (lo == 0) return 0;
    double w;
    if (hi == lo)
        w = 0;
    else
        w = (s - lo) / (hi - lo);
    double R = ((double)tb.binRanges[l] - (double)tb.binRanges[l - 1]) * w + (double)tb.binRanges[l - 1];
    return R - TemperatureCorrection(tb, T, R, l, w);
}

// One ProcessedSample, written over `out` as VexaProcessSamples writes it. Returns true for a
// warning bit. `beyond` counts fine counts beyond 4.5 quarter periods.
inline bool Process(const Tables &tb, const Card &card, const RawSample &in, ProcessedSample &out, int &beyond) {
    out.status = in.status;
    double k1 = 6.283185307179586 / (double)card.counts1;
    double k2 = card.counts2 == 0 ? 0.0 : 6.283185307179586 / (double)card.counts2;
    out.angle1 = (double)(std::uint32_t)(in.encoder1 - card.zero1) * k1;
    out.angle2 = (double)(std::uint32_t)(in.encoder2 - card.zero2) * k2;
    out.temperature = in.temperatureByte * 0.6023 + 5.3478;
    out.signal = in.signal;
    out.rowSelector = in.rowSelector;
    out.invalid = (std::int32_t)(in.timeWord >> 31);
    std::int32_t integerRange;
    double doubleRange;
    if (Scale(in.timeWord, card, integerRange, doubleRange, beyond)) {
        out.uncorrectedRange = integerRange;
        std::uint32_t word =
            (std::uint32_t)in.rowSelector | ((std::uint32_t)in.signal << 8) | ((std::uint32_t)in.temperatureByte << 16);
        out.range = std::isfinite(doubleRange)
                        ? CorrectRange(tb, (std::uint32_t)integerRange, word, card.resolutionCode,
                                       card.sampleRateOffset, doubleRange, card.cardModel)
                        : 0.0;
    } else {
        out.invalid = 1;
        out.range = 0.0;
    }
    return (in.status & 1) != 0;
}

}  // namespace vexa::test::reference
