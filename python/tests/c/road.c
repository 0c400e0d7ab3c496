/* The whole road through the C API on the simulated scanner with the virtual clock, as the
 * Python road test takes it: the same calls in the same order, so both see the same samples.
 *   road <lookup file> <samples> <chunk> <raw out> <processed out>
 * Prints "cal <value> process <result>"; exits 1 naming the step that failed. */
#include <stdio.h>
#include <stdlib.h>

#include "vexa.h"
#include "vexa_sim.h"

static int fail(const char *step) {
    fprintf(stderr, "road: %s failed\n", step);
    return 1;
}

static int save(const char *path, const void *data, size_t size) {
    FILE *f = fopen(path, "wb");
    int ok = f != NULL && fwrite(data, 1, size, f) == size;
    if (f != NULL && fclose(f) != 0) ok = 0;
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 6) return fail("usage: road <lookup> <samples> <chunk> <raw out> <processed out>");
    const uint32_t total = (uint32_t)strtoul(argv[2], NULL, 10), chunk = (uint32_t)strtoul(argv[3], NULL, 10);
    RawSample *raw = calloc(total, sizeof *raw);
    ProcessedSample *processed = calloc(total, sizeof *processed);
    static PortRecord port;
    if (raw == NULL || processed == NULL) return fail("allocate");

    VexaDllInit();
    VexaSimReset();
    VexaSimSetScene(VEXA_SIM_SCENE_ROOM, 3000.0);
    VexaSimUseVirtualClock(1);
    VexaSimAttachSensor(1);
    if (VexaOpenPort(&port, 9600, 1) == 0) return fail("VexaOpenPort");
    int32_t card = VexaOpen(0, &port);
    if (card < 0) return fail("VexaOpen");
    uint32_t c = (uint32_t)card;
    if (VexaLoadCalibrationData(c, argv[1]) != 1) return fail("VexaLoadCalibrationData");
    if (VexaSetSamplePeriod(c, &port, 650, 100) != 1) return fail("VexaSetSamplePeriod");
    if (VexaCalibrate(c) != 1) return fail("VexaCalibrate");
    if (VexaClearEncoder(c, 3, 1) != 1 || VexaCalibrateEncoder(c, 1, 0, 2000) != 1 ||
        VexaCalibrateEncoder(c, 2, 0, 2000) != 1)
        return fail("encoders");
    VexaSamplingModeInit(c);
    if (VexaLaserOn(c) != 1 || VexaSetMotorPower(c, 1, 26) != 1 || VexaSetMotorPower(c, 2, 255) != 1 ||
        VexaSamplingEnable(c) != 1)
        return fail("switching on");
    uint32_t got = 0;
    while (got < total) {
        int32_t count = 0;
        uint32_t want = total - got < chunk ? total - got : chunk;
        if (VexaGetBufferedSamples(c, raw + got, want, &count, VEXA_WAIT_FOR_ALL) == 0)
            return fail("VexaGetBufferedSamples");
        got += (uint32_t)count;
    }
    int32_t result = VexaProcessSamples(c, raw, processed, total);
    if (result == 0) return fail("VexaProcessSamples");
    int32_t cal = 0;
    VexaGetCalValue(c, &cal);
    VexaSamplingDisable(c);
    VexaSetMotorPower(c, 1, 0);
    VexaSetMotorPower(c, 2, 0);
    VexaLaserOff(c);
    VexaClose(c);
    VexaClosePort(&port);
    if (!save(argv[4], raw, total * sizeof *raw) || !save(argv[5], processed, total * sizeof *processed))
        return fail("writing the records");
    printf("cal %d process %d\n", cal, result);
    free(raw);
    free(processed);
    return 0;
}
