/*
 * vexa simulator: control API of the simulated card (and, later, sensor) that stands in for the
 * Vexa card and its driver in the native build and in the Windows simulator build.
 *
 * With the simulator, opening "\\.\QV7200" reaches a model of the card behind the driver's
 * contract: a register file, a sample buffer of finite capacity with its overflow flag, a
 * firmware word, and the switches for reset, laser, sampling and interrupts. These functions
 * let a program set the card up, inject faults, queue samples and read back what the library
 * sent, so that applications can be tested without a card.
 *
 * Results: 1 on success, 0 on bad arguments, unless stated. Every function is thread-safe.
 */
#ifndef VEXA_SIM_H
#define VEXA_SIM_H

#include "vexa.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records the simulated card's buffer holds; queueing past it sets the overflow flag and drops
 * the excess, as the card does. */
#define VEXA_SIM_BUFFER_CAPACITY (1u << 20)

/* One card present, firmware word 1, registers 0, buffer empty, overflow clear, no faults,
 * request counters 0, fine-counter period 800, real clock. */
VEXA_API int VEXA_CALL VexaSimReset(void);
/* 0: opening the device fails, as with the driver not loaded. */
VEXA_API int VEXA_CALL VexaSimSetPresent(int present);
/* The word IOCTL_GET_FPGA_VERSION reports: 0 for card model 0, 1 for model 1. */
VEXA_API int VEXA_CALL VexaSimSetFirmwareWord(unsigned short word);
/* After `after` more successes, the next `times` requests with this control code fail. */
VEXA_API int VEXA_CALL VexaSimFailRequest(unsigned int code, unsigned int after, unsigned int times);
/* Requests with this control code since reset (failed ones included). */
VEXA_API unsigned int VEXA_CALL VexaSimRequestCount(unsigned int code);
/* Copies up to size input bytes of the last request with this code; 0 if there was none. */
VEXA_API int VEXA_CALL VexaSimLastRequestInput(unsigned int code, void *buffer, unsigned int size);
/* The last value written to a card register (0 if never written). */
VEXA_API int VEXA_CALL VexaSimGetRegister(unsigned short reg, unsigned short *value);
/* Appends records to the card's sample buffer, delivered in order. */
VEXA_API int VEXA_CALL VexaSimQueueSamples(const RawSample *samples, unsigned int count);
/* At most this many records per IOCTL_READ_SAMPLES; 0: no limit. */
VEXA_API int VEXA_CALL VexaSimSetReadLimit(unsigned int records);
/* The overflow word of the status block. */
VEXA_API int VEXA_CALL VexaSimSetOverflow(int flag);
/* Pauses advance a virtual clock instead of sleeping. */
VEXA_API int VEXA_CALL VexaSimUseVirtualClock(int on);
/* Milliseconds paused since reset (virtual or real). */
VEXA_API unsigned long long VEXA_CALL VexaSimElapsedMs(void);
/* The period of the card's fine counter in fine units (default 800, at most 8191): under the
 * calibration set-up, samples the card produces carry it in their fine-count bits. */
VEXA_API int VEXA_CALL VexaSimSetFineCounterPeriod(unsigned int period);
/* Opens of the simulated device not yet closed (not reset by VexaSimReset). */
VEXA_API unsigned int VEXA_CALL VexaSimDeviceOpenCount(void);
/* Puts a serial device (a tty or pseudo-terminal) behind COM<number>; a null or empty path
 * restores the default /dev/ttyS<number-1>. Native build only. */
VEXA_API int VEXA_CALL VexaSimMapComPort(int number, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SIM_H */
