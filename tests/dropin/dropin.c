/* vexa-dropin: an application that knows only vexa.h, run on the simulated cards as they come
 * up without a word of configuration, as any user's program would be after the simulator's
 * library is put in the place of the card's.
 *
 *   vexa-dropin LOOKUPFILE CARDS PERIOD_US SECONDS MIN_SAMPLES MIN_VALID_PERCENT
 *
 * For each card k of 0 to CARDS-1 it opens COM<k+1> and card k, loads the lookup file, sets the
 * sample period, calibrates, turns the motors and samples for SECONDS, one thread per card, all
 * at once; then prints, per card, the samples, their rate, the valid share, the median range of
 * the valid ones and whether the buffer overflowed. Exit status 0 when every card delivered at
 * least MIN_SAMPLES samples, at least MIN_VALID_PERCENT of them valid, a median range within
 * the room (1 m to 6 m) and no overflow; 1 otherwise; 2 for bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vexa.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#define MAX_CARDS 5
#define CHUNK 65536u
#define F_VALUE 650
#define HISTOGRAM_MM 12001
#define ROOM_NEAREST_MM 1000.0
#define ROOM_FARTHEST_MM 6000.0

struct CardRun {
    uint32_t card;
    uint32_t periodUs;
    double seconds;
    int ok;             /* every step of the road succeeded */
    const char *failed; /* the step that did not */
    int32_t calValue;
    uint64_t samples;
    uint64_t valid;
    int overflow;
    double elapsed;
    double medianMm;
    uint32_t histogram[HISTOGRAM_MM];
};

static double NowSeconds(void) {
#ifdef _WIN32
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}

static void PauseMs(unsigned ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec t = {0, (long)ms * 1000000L};
    nanosleep(&t, NULL);
#endif
}

/* Moves what the card buffered and converts it; 0 when a call failed. */
static int Drain(struct CardRun *r, RawSample *raw, ProcessedSample *out, int32_t *got) {
    int32_t status = VexaGetBufferedSamples(r->card, raw, CHUNK, got, 0);
    if (status == 0) return 0;
    if (status == 2) r->overflow = 1;
    if (*got > 0 && VexaProcessSamples(r->card, raw, out, (uint32_t)*got) == 0) return 0;
    for (int32_t i = 0; i < *got; ++i) {
        r->samples++;
        if (out[i].invalid) continue;
        r->valid++;
        double mm = out[i].range;
        if (mm >= 0 && mm < HISTOGRAM_MM) r->histogram[(int)mm]++;
    }
    return 1;
}

static void Run(struct CardRun *r) {
    RawSample *raw = malloc(CHUNK * sizeof *raw);
    ProcessedSample *out = malloc(CHUNK * sizeof *out);
    int32_t got = 0;
    r->ok = 0;
    if (raw == NULL || out == NULL) {
        r->failed = "memory";
        goto done;
    }
    /* No port given: the sample period goes to the port the card was opened with. */
    if (VexaSetSamplePeriod(r->card, NULL, F_VALUE, r->periodUs) != 1) {
        r->failed = "VexaSetSamplePeriod";
        goto done;
    }
    if (VexaCalibrate(r->card) != 1) {
        r->failed = "VexaCalibrate";
        goto done;
    }
    VexaGetCalValue(r->card, &r->calValue);
    VexaClearEncoder(r->card, 3, 1);
    VexaCalibrateEncoder(r->card, 1, 0, 2000);
    VexaCalibrateEncoder(r->card, 2, 0, 2000);
    if (VexaSamplingModeInit(r->card) != 1 || VexaLaserOn(r->card) != 1 || VexaSetMotorPower(r->card, 1, 64) != 1 ||
        VexaSetMotorPower(r->card, 2, 128) != 1 || VexaClearSampleBuffer(r->card) != 1 ||
        VexaSamplingEnable(r->card) != 1) {
        r->failed = "the sampling set-up";
        goto done;
    }
    double start = NowSeconds();
    while (NowSeconds() - start < r->seconds) {
        if (!Drain(r, raw, out, &got)) {
            r->failed = "VexaGetBufferedSamples";
            goto done;
        }
        if (got == 0) PauseMs(5);
    }
    VexaSamplingDisable(r->card);
    r->elapsed = NowSeconds() - start;
    do {
        if (!Drain(r, raw, out, &got)) {
            r->failed = "VexaGetBufferedSamples";
            goto done;
        }
    } while (got > 0);
    VexaSetMotorPower(r->card, 1, 0);
    VexaSetMotorPower(r->card, 2, 0);
    VexaLaserOff(r->card);
    uint64_t half = 0;
    for (int mm = 0; mm < HISTOGRAM_MM; ++mm) {
        half += r->histogram[mm];
        if (half * 2 >= r->valid) {
            r->medianMm = mm + 0.5;
            break;
        }
    }
    r->ok = 1;
done:
    free(raw);
    free(out);
}

#ifdef _WIN32
static DWORD WINAPI Thread(LPVOID arg) {
    Run(arg);
    return 0;
}
#else
static void *Thread(void *arg) {
    Run(arg);
    return NULL;
}
#endif

int main(int argc, char **argv) {
    static PortRecord ports[MAX_CARDS];
    static struct CardRun runs[MAX_CARDS];
    if (argc != 7) {
        fprintf(stderr, "usage: vexa-dropin LOOKUPFILE CARDS PERIOD_US SECONDS MIN_SAMPLES MIN_VALID_PERCENT\n");
        return 2;
    }
    const int cards = atoi(argv[2]);
    const uint32_t periodUs = (uint32_t)strtoul(argv[3], NULL, 10);
    const double seconds = atof(argv[4]);
    const double minSamples = atof(argv[5]), minValidPercent = atof(argv[6]);
    if (cards < 1 || cards > MAX_CARDS || periodUs == 0 || !(seconds > 0)) {
        fprintf(stderr, "vexa-dropin: bad arguments\n");
        return 2;
    }
    VexaDllInit();
    /* One after another, so that card index k meets the card that COM<k+1>'s sensor belongs to. */
    for (int k = 0; k < cards; ++k) {
        if (VexaOpenPort(&ports[k], 9600, k + 1) == 0) {
            fprintf(stderr, "vexa-dropin: COM%d did not open\n", k + 1);
            return 1;
        }
        if (VexaOpen(k, &ports[k]) != k) {
            fprintf(stderr, "vexa-dropin: card %d did not open as index %d\n", k, k);
            return 1;
        }
        if (VexaLoadCalibrationData((uint32_t)k, argv[1]) != 1) {
            fprintf(stderr, "vexa-dropin: card %d refused the lookup file %s\n", k, argv[1]);
            return 1;
        }
        runs[k].card = (uint32_t)k;
        runs[k].periodUs = periodUs;
        runs[k].seconds = seconds;
    }
#ifdef _WIN32
    HANDLE threads[MAX_CARDS];
    for (int k = 0; k < cards; ++k) threads[k] = CreateThread(NULL, 0, Thread, &runs[k], 0, NULL);
    for (int k = 0; k < cards; ++k) {
        WaitForSingleObject(threads[k], INFINITE);
        CloseHandle(threads[k]);
    }
#else
    pthread_t threads[MAX_CARDS];
    for (int k = 0; k < cards; ++k) pthread_create(&threads[k], NULL, Thread, &runs[k]);
    for (int k = 0; k < cards; ++k) pthread_join(threads[k], NULL);
#endif
    int pass = 1;
    for (int k = 0; k < cards; ++k) {
        const struct CardRun *r = &runs[k];
        if (!r->ok) {
            printf("card %d: %s failed\n", k, r->failed);
            pass = 0;
            continue;
        }
        const double validPercent = r->samples ? 100.0 * (double)r->valid / (double)r->samples : 0;
        const int good = (double)r->samples >= minSamples && validPercent >= minValidPercent && !r->overflow &&
                         r->medianMm >= ROOM_NEAREST_MM && r->medianMm <= ROOM_FARTHEST_MM;
        printf("card %d: cal value %d, %llu samples in %.2f s (%.0f/s), %.1f %% valid, median range %.0f mm, %s: %s\n",
               k, (int)r->calValue, (unsigned long long)r->samples, r->elapsed, (double)r->samples / r->elapsed,
               validPercent, r->medianMm, r->overflow ? "overflow" : "no overflow", good ? "ok" : "FAILED");
        pass = pass && good;
    }
    for (int k = 0; k < cards; ++k) {
        VexaClose((uint32_t)k);
        VexaClosePort(&ports[k]);
    }
    return pass ? 0 : 1;
}
