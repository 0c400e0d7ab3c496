/* An application of the Windows SDK as a Visual Studio project builds it: vexa.h and an import
 * library of the package, nothing else. It needs no C runtime (it is also built freestanding, in
 * MSVC mode, where no MSVC headers are at hand), so it reports through its exit status alone:
 * 0 when every step answered as expected, else the number of the first step that did not.
 *
 * Run on the simulated card (the package's simulator DLL beside it): open the card, convert one
 * sample with a known time word, check the converted record, close the card. */
#include <vexa.h>

#if defined(_MSC_VER) && !defined(__MINGW32__)
/* MSVC-mode compilers reference this symbol from any code that uses floating point; the C
 * runtime would define it. */
int _fltused = 0;
#endif

/* Coarse count 400, fine count 0 under cal value 800: 100 whole fine periods, time count 100.0,
 * which card model 1 (the simulated card's, firmware word 1) scales to 10485.76. */
#define SDK_CAL_VALUE 800
#define SDK_COARSE_COUNT 400u
#define SDK_EXPECTED_RANGE 10485

static int run(void) {
    RawSample sample; /* every field set below: a zeroing initialiser would call memset */
    ProcessedSample result;
    RangeRecord record;
    int32_t card;
    int32_t model = -1;

    sample.status = 0;
    sample.temperatureByte = 40;
    sample.signal = 200;
    sample.rowSelector = 7;
    sample.encoder1 = 500; /* a quarter revolution at 2000 counts per revolution */
    sample.encoder2 = 0;
    sample.timeWord = SDK_COARSE_COUNT << 13;

    if (VexaAddFunc(0) != 42) return 1;
    if (VexaDllInit() != 1) return 2;
    card = VexaOpen(0, NULL);
    if (card < 0 || card > 4) return 3;
    if (VexaGetCardModel((uint32_t)card, &model) != 1 || model != 1) return 4;
    if (VexaSetCalValue((uint32_t)card, SDK_CAL_VALUE) != 1) return 5;

    if (VexaRaw2Range(SDK_CAL_VALUE, &sample, &record, 1) != 1) return 6;
    if (record.range != SDK_EXPECTED_RANGE || record.rowSelector != 7 || record.signal != 200 ||
        record.temperatureByte != 40)
        return 7;

    if (VexaProcessSamples((uint32_t)card, &sample, &result, 1) != 1) return 8;
    if (result.invalid != 0 || result.uncorrectedRange != SDK_EXPECTED_RANGE) return 9;
    if (result.signal != 200.0 || result.rowSelector != 7.0 || result.status != 0) return 10;
    /* 29.4398; a margin, since a caller's compiler may evaluate in x87 extended precision */
    if (result.temperature < 29.4397 || result.temperature > 29.4399) return 11;
    if (result.angle1 < 1.5707 || result.angle1 > 1.5709 || result.angle2 != 0.0) return 12;

    if (VexaClose((uint32_t)card) != 1) return 13;
    if (VexaResetBoard((uint32_t)card) != 0) return 14; /* closed: the checks refuse it */
    return 0;
}

#if defined(SDK_APP_FREESTANDING)
/* The program's entry point, with no C runtime to call main: its result is the exit status. */
int __cdecl sdk_app_entry(void) { return run(); }
#else
int main(void) { return run(); }
#endif
