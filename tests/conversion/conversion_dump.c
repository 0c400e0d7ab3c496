/* Writes the bytes the conversion gives for random lookup tables, card settings and samples, so
 * that builds of different architectures (native, the x86 and the x64 DLL) can be compared
 * byte for byte: compare.cmake runs it in each and compares the files. Everything comes from
 * a seed through a fixed linear congruential generator, never from a library's random numbers,
 * and reaches the library only through its exports, on the simulated card:
 *   vexa_conversion_dump <lookup file to write> <output file> [seed]
 * The output holds, for each setting, every call's result (4 bytes, little-endian), the
 * ProcessedSample records of VexaProcessSamples and the RangeRecord records of VexaRaw2Range
 * (card model 0 and 1 scaling). Exits 0 when every call succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa.h"
#include "vexa_sim.h"

enum { kBins = 63, kCoefficients = 9, kRows = 256, kSamples = 4099 };

static unsigned long long state;

static uint32_t Next(void) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(state >> 32);
}

/* A lookup file of the layout the library reads: bin ranges, bin temperatures, coefficients,
 * the rows (increasing, with a gap now and then) and the sample-rate offset, one group a line. */
static int WriteLookup(const char *path) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) return 0;
    int b, r;
    for (b = 0; b < kBins; ++b) fprintf(f, "%s%.9g", b ? " " : "", (float)b * 200.0f + (float)(Next() % 1000) / 7.0f);
    fputc('\n', f);
    for (b = 0; b < kBins; ++b) fprintf(f, "%s%.9g", b ? " " : "", 25.0f + (float)(Next() % 100) / 9.0f);
    fputc('\n', f);
    for (b = 0; b < kCoefficients; ++b)
        fprintf(f, "%s%.9g", b ? " " : "", (float)((int)(Next() % 2001) - 1000) / 333.0f);
    fputc('\n', f);
    for (r = 0; r < kRows; ++r) {
        float x = 1000.0f + (float)r;
        for (b = 0; b < kBins; ++b) {
            x += 1800.0f + (float)(Next() % 400);
            fprintf(f, "%s%.9g", b ? " " : "", r % 17 == 0 && b == 5 + r % 40 ? 0.0f : x);
        }
        fputc('\n', f);
    }
    fprintf(f, "%.9g\n", (double)((int)(Next() % 4001) - 2000) / 200.0);
    return fclose(f) == 0;
}

static void PutResult(FILE *out, int32_t result) {
    const unsigned char bytes[4] = {(unsigned char)result, (unsigned char)(result >> 8), (unsigned char)(result >> 16),
                                    (unsigned char)(result >> 24)};
    fwrite(bytes, 1, 4, out);
}

typedef struct Setting {
    uint16_t firmwareWord; /* card model 1 for word 1, model 0 for word 0 */
    int32_t calValue, fValue;
    uint32_t period;
} Setting;

int main(int argc, char **argv) {
    static RawSample samples[kSamples];
    static ProcessedSample processed[kSamples];
    static RangeRecord ranges[kSamples];
    const Setting settings[] = {{1, 800, 650, 200000}, {0, 777, 650, 5000}, {1, 803, -48, 20}, {0, 812, 1000, 9999999}};
    if (argc < 3) {
        fprintf(stderr, "usage: vexa_conversion_dump <lookup file to write> <output file> [seed]\n");
        return 2;
    }
    state = argc > 3 ? strtoull(argv[3], NULL, 10) : 12345u;
    if (!WriteLookup(argv[1])) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    int failed = 0;
    VexaDllInit();
    for (size_t k = 0; k < sizeof settings / sizeof settings[0]; ++k) {
        const Setting *s = &settings[k];
        VexaSimReset();
        VexaSimSetFirmwareWord(s->firmwareWord);
        const int32_t card = VexaOpen(0, NULL);
        int32_t model = -1;
        if (card < 0 || VexaGetCardModel((uint32_t)card, &model) != 1 || model != s->firmwareWord ||
            VexaLoadCalibrationData((uint32_t)card, argv[1]) != 1 || VexaSetCalValue((uint32_t)card, s->calValue) != 1) {
            fprintf(stderr, "setting %u: the card's set-up failed\n", (unsigned)k);
            failed = 1;
            break;
        }
        /* Without a port record nothing is sent, but the period and resolution are stored. */
        VexaSetSamplePeriod((uint32_t)card, NULL, s->fValue, s->period);
        for (int i = 0; i < kSamples; ++i) {
            const uint32_t head = Next();
            memcpy(&samples[i], &head, 4);
            samples[i].encoder1 = Next();
            samples[i].encoder2 = Next();
            /* Coarse counts whose ranges mostly fall within the tables' bins (model 1 scales ten
             * times as far). */
            const uint32_t coarse = Next() % (s->firmwareWord == 1 ? 14000u : 140000u);
            const int32_t fine = (int32_t)(Next() % 1200u) - 400;
            samples[i].timeWord = (coarse << 13) | ((uint32_t)fine & 0x1FFFu) | (Next() % 10 == 0 ? 0x80000000u : 0u);
        }
        memset(processed, 0, sizeof processed);
        PutResult(out, VexaProcessSamples((uint32_t)card, samples, processed, kSamples));
        fwrite(processed, sizeof processed[0], kSamples, out);
        for (int32_t flag = 0; flag < 2; ++flag) {
            memset(ranges, 0, sizeof ranges);
            for (int i = 0; i < kSamples; ++i) failed |= VexaRaw2Range(s->calValue, &samples[i], &ranges[i], flag) != 1;
            fwrite(ranges, sizeof ranges[0], kSamples, out);
        }
        VexaClose((uint32_t)card);
    }
    if (fclose(out) != 0) failed = 1;
    return failed;
}
