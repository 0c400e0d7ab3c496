/* acquire: the road of a vexa application from the card to calibrated measurements.
 *
 *   acquire LOOKUPFILE [COMPORT]
 *
 * Opens the sensor's COM port (when given) and card 0, loads the calibration lookup file, sets
 * the sample period, measures the cal value, samples for a moment and prints the first converted
 * measurements. It uses vexa.h alone and runs on the card, and as it stands on the simulated
 * card: put the simulator's vexa.dll (bin/simulator/ of the Windows package) in the place of
 * the card's, or run it on the native library, with the simulated sensor's lookup file:
 * acquire qv7200-sim.lut 1 (its sensor is COM1). */
#include <stdio.h>
#include <stdlib.h>

#include <vexa.h>

#define SAMPLE_PERIOD_US 1000u /* one sample per millisecond */
#define F_VALUE 650
#define BATCH 256u

int main(int argc, char **argv) {
    static PortRecord port; /* the library writes it; static: 2244 bytes */
    RawSample raw[BATCH];
    ProcessedSample measured[BATCH];
    int32_t card;
    int32_t got = 0;
    int32_t calValue = 0;
    int havePort = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: acquire LOOKUPFILE [COMPORT]\n");
        return 2;
    }
    VexaDllInit();
    if (argc == 3) {
        if (VexaOpenPort(&port, 9600, atoi(argv[2])) == 0) {
            fprintf(stderr, "acquire: COM%s did not open\n", argv[2]);
            return 1;
        }
        havePort = 1;
    }
    card = VexaOpen(0, havePort ? &port : NULL);
    if (card < 0) {
        fprintf(stderr, "acquire: no card (driver not loaded, or card busy)\n");
        return 1;
    }
    if (VexaLoadCalibrationData((uint32_t)card, argv[1]) != 1) fprintf(stderr, "acquire: lookup file refused\n");
    if (VexaSetSamplePeriod((uint32_t)card, NULL, F_VALUE, SAMPLE_PERIOD_US) != 1)
        fprintf(stderr, "acquire: sample period stored, not sent to the sensor\n");
    if (VexaCalibrate((uint32_t)card) != 1) fprintf(stderr, "acquire: cal value out of range\n");
    VexaGetCalValue((uint32_t)card, &calValue);
    printf("card %d: cal value %d\n", (int)card, (int)calValue);

    /* Angles from the encoders' counts now, at 2000 counts per revolution. */
    VexaClearEncoder((uint32_t)card, 3, 1);
    VexaCalibrateEncoder((uint32_t)card, 1, 0, 2000);
    VexaCalibrateEncoder((uint32_t)card, 2, 0, 2000);
    VexaSamplingModeInit((uint32_t)card);
    VexaLaserOn((uint32_t)card);
    VexaSetMotorPower((uint32_t)card, 1, 64);
    VexaSetMotorPower((uint32_t)card, 2, 128);
    VexaSamplingEnable((uint32_t)card);
    /* A batch of records: the transfers go on until it is full, or give up after 5 s without any. */
    VexaGetBufferedSamples((uint32_t)card, raw, BATCH, &got, VEXA_WAIT_FOR_ALL);
    VexaSamplingDisable((uint32_t)card);
    VexaSetMotorPower((uint32_t)card, 1, 0);
    VexaSetMotorPower((uint32_t)card, 2, 0);
    VexaLaserOff((uint32_t)card);

    if (got > 0 && VexaProcessSamples((uint32_t)card, raw, measured, (uint32_t)got) != 0) {
        int32_t i;
        printf("%d samples; the first ones:\n", (int)got);
        for (i = 0; i < got && i < 5; i++)
            printf("  angle1 %.4f rad  angle2 %.4f rad  range %.1f  %.1f degC  signal %.0f%s\n", measured[i].angle1,
                   measured[i].angle2, measured[i].range, measured[i].temperature, measured[i].signal,
                   measured[i].invalid ? "  (no return)" : "");
    } else {
        printf("no samples arrived\n");
    }
    VexaClose((uint32_t)card);
    if (havePort) VexaClosePort(&port);
    return 0;
}
