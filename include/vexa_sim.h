/*
 * vexa simulator: control API of the simulated cards and sensors that stand in for the Vexa
 * card, its driver and its sensor in the native build and in the Windows simulator build.
 *
 * With the simulator, opening "\\.\QV7200" reaches one of five simulated cards
 * (VEXA_SIM_CARD_COUNT), each a model of the card behind the driver's contract (a register file,
 * a sample buffer of finite capacity with its overflow flag, a firmware word, and the switches
 * for reset, laser, sampling and interrupts) with a simulated scanner behind it whose sensor is
 * on a COM port of its own. Each open binds one card for the life of its handle, the
 * lowest-numbered one not held, so that a program's card index k is simulated card k. Out of
 * the box card k's sensor is COM<k+1> and looks at the room; a configuration file
 * (VEXA_SIM_CONFIG) or environment variables change that without code (docs/simulator.md). A
 * configuration the simulator refuses is named in one line on the standard error stream, and
 * then every open of the card fails, whatever these functions do, and no sensor has a port
 * (until VexaSimAttachSensor puts one on purpose).
 *
 * These functions let a program set the cards up, inject faults, queue samples and bytes, and
 * read back what the library sent, so that applications can be tested without a card. They
 * override the configuration. The card functions and the scanner functions act on the selected
 * card (VexaSimSelectCard; card 0 unless another is selected).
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
/* The simulated cards, 0 to VEXA_SIM_CARD_COUNT - 1. */
#define VEXA_SIM_CARD_COUNT 5

/* Every card given back and bare: bound to no handle, present, firmware word 1, registers 0,
 * buffer empty, overflow clear, no faults, request counters 0, fine-counter period 800, no
 * scanner behind it; the clock real and at 0; card 0 selected. A handle opened before the reset
 * reaches no card any more: its requests fail (ERROR_DEVICE_NOT_CONNECTED, as for a card taken
 * out of the machine) until it is closed, so the next open binds card 0 again, also after
 * VexaDllInit forgot an open card. The sensors stay on their COM ports. */
VEXA_API int VEXA_CALL VexaSimReset(void);
/* The card (0 to VEXA_SIM_CARD_COUNT - 1) that the card and scanner functions act on. */
VEXA_API int VEXA_CALL VexaSimSelectCard(int card);
/* The selected card. */
VEXA_API int VEXA_CALL VexaSimSelectedCard(void);
/* 0: the open that would bind this card fails, as with the driver not loaded (a handle open on
 * it keeps working). */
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
/* Pauses advance a virtual clock instead of sleeping (one clock for every card). */
VEXA_API int VEXA_CALL VexaSimUseVirtualClock(int on);
/* Milliseconds paused since reset (virtual or real). */
VEXA_API unsigned long long VEXA_CALL VexaSimElapsedMs(void);
/* The period of the card's fine counter in fine units (default 800, at most 8191): under the
 * calibration set-up, samples the card produces carry it in their fine-count bits. */
VEXA_API int VEXA_CALL VexaSimSetFineCounterPeriod(unsigned int period);
/* Opens of the simulated device not yet closed, over all cards, those given back by
 * VexaSimReset included (the count is not reset by it). */
VEXA_API unsigned int VEXA_CALL VexaSimDeviceOpenCount(void);
/* Puts a serial device (a tty or pseudo-terminal) behind COM<number>; a null or empty path takes
 * it away. A simulated sensor on that number leaves it (until VexaSimAttachSensor). With the
 * simulator the host's serial devices are reached only so: a COM number with neither a sensor
 * nor a mapped device is no port (VexaOpenPort fails on it as on a port that does not exist).
 * Native build only. */
VEXA_API int VEXA_CALL VexaSimMapComPort(int number, const char *path);

/* ---------------------------------------------------------------------------------------------
 * The simulated scanner and sensor
 *
 * Behind the card stands a simulated QV7200 on a scan head: axis 1 turns the head about the
 * vertical (angle1, pan) and axis 2 turns the beam about the head's horizontal axis (angle2,
 * tilt). With the sensor at the origin, x ahead, y left and z up, the beam points along
 * (cos angle2 cos angle1, cos angle2 sin angle1, sin angle2). Motor power p (register 3, as
 * VexaSetMotorPower writes it) turns axis 1 at p / 255 x VEXA_SIM_AXIS1_MAX_REV_PER_S and axis 2
 * at p / 255 x VEXA_SIM_AXIS2_MAX_REV_PER_S revolutions per second, from the moment it is
 * written; the encoders count floor(angle / 2 pi x counts per revolution) since their last
 * IOCTL_CLEAR_ENCODER (VexaClearEncoder), modulo 2^32. Ranges are in millimetres, and the
 * lookup file of the simulated sensor (data/qv7200-sim.lut, or VexaSimWriteLookupFile) turns the
 * samples into millimetres too.
 *
 * While the card samples in its sampling set-up (VexaSamplingModeInit, VexaSamplingEnable), one
 * record accrues every sample period the sensor was given (VexaSetSamplePeriod through the
 * sensor's COM port; 200000 us until then), on the card's clock, virtual or real. A record that
 * is not fetched in time stays in the card's buffer, which overflows as the card's does. Each
 * record carries the encoder counts of its moment, the temperature byte of the scene's
 * temperature, the return's signal byte, the row selector (the sensor's signal class: equal to
 * the signal byte), the warning bit at the scene's warning rate, and the time word of the
 * scene's range along the beam, or of no return (invalid bit set) when the laser is off, the
 * beam meets nothing between 100 mm and VEXA_SIM_MAX_RANGE_MM, or a return is lost at the
 * scene's dropout rate.
 *
 * VexaSimReset gives the bare card back (no scanner behind it: samples only from
 * VexaSimQueueSamples and the calibration set-up); VexaSimSetScene or VexaSimAttachSensor puts
 * the scanner behind it again.
 * ------------------------------------------------------------------------------------------- */

#define VEXA_SIM_SCENE_ROOM 0 /* a furnished 7.2 m x 5.0 m x 2.7 m room (the default) */
#define VEXA_SIM_SCENE_WALL 1 /* one flat wall across the x axis at a given distance */
#define VEXA_SIM_SCENE_EMPTY 2 /* nothing in range: every sample is one of no return */
#define VEXA_SIM_AXIS1_MAX_REV_PER_S 1.0
#define VEXA_SIM_AXIS2_MAX_REV_PER_S 20.0
#define VEXA_SIM_MAX_RANGE_MM 12000.0

/* Powers the scanner on behind the card, looking at a scene: VEXA_SIM_SCENE_ROOM (distance
 * ignored; 0.2 % of returns lost, 0.1 % warnings, 1.5 mm range noise) or VEXA_SIM_SCENE_WALL at
 * distanceMm ahead (no losses, warnings or noise), or VEXA_SIM_SCENE_EMPTY (distance ignored),
 * all at 24 degrees C. Power-on: axes at angle 0 and standing, encoders 0, sample period
 * 200000 us, F value 650, nothing received, nothing queued to send. 0 for another kind or a
 * wall distance that is not positive. */
VEXA_API int VEXA_CALL VexaSimSetScene(int kind, double distanceMm);
/* Shares (0 to 1) of returns the sensor loses (invalid samples) and of samples with the warning
 * bit set. */
VEXA_API int VEXA_CALL VexaSimSetSceneRates(double invalidShare, double warningShare);
/* The sensor's temperature, 5.35 to 158.9 degrees C (the temperature byte's range); the lookup
 * file's reference temperature is 30 degrees C. */
VEXA_API int VEXA_CALL VexaSimSetSceneTemperature(double celsius);
/* Standard deviation of the range noise in mm (0 to 1000). */
VEXA_API int VEXA_CALL VexaSimSetRangeNoise(double sigmaMm);
/* The true range of the scene along the beam at these axis angles (radians): 1 with *rangeMm
 * written, 0 when the beam gets no return there (nothing written). */
VEXA_API int VEXA_CALL VexaSimSceneTrueRange(double angle1, double angle2, double *rangeMm);
/* The axes' angles now (radians, unbounded); either pointer may be null, not both. */
VEXA_API int VEXA_CALL VexaSimGetAxisAngles(double *angle1, double *angle2);
/* Counts per revolution of the two encoders (default 2000 each); 0 keeps a value. */
VEXA_API int VEXA_CALL VexaSimSetEncoderResolution(uint32_t countsPerRev1, uint32_t countsPerRev2);
/* Makes COM<comNumber> the serial link of the card's simulated sensor, in process (no tty
 * needed), so that VexaOpenPort(record, rate, comNumber) opens it at any baud rate, and powers
 * the scanner on behind the card (as VexaSimSetScene does) with the scene last set. Scene rates,
 * temperature and noise set since are kept. The sensor leaves the COM number it had, and
 * another card's sensor on comNumber leaves it. The sensor takes "DA1T2X3",
 * "S<period in us>\n" and "F<value>\n", and sends what VexaSimSensorSend queues and the
 * configuration's replies. 0 for a number below 1. */
VEXA_API int VEXA_CALL VexaSimAttachSensor(int comNumber);
/* Queues size bytes on the sensor's side of COM<comNumber>, to reach the host afterMs
 * milliseconds from now on the cards' clock (0: at once): the port's readers then read them as
 * from a serial port. Calls with later times send in pieces; bytes of equal times keep their
 * order. 0 when no simulated sensor is on that COM number. */
VEXA_API int VEXA_CALL VexaSimSensorSend(int comNumber, const void *bytes, uint32_t size, uint32_t afterMs);
/* Copies up to size of the bytes the sensor received since it was powered on, in order, and
 * returns how many it received (which may exceed size); buffer may be null. */
VEXA_API uint32_t VEXA_CALL VexaSimSensorReceived(char *buffer, uint32_t size);
/* The sensor's sample period (us), F value and whether it is in card data mode ("DA1T2X3"
 * received); any pointer may be null. */
VEXA_API int VEXA_CALL VexaSimGetSensorState(uint32_t *periodUs, int32_t *fValue, int32_t *dataMode);
/* Writes the calibration lookup file that matches the simulated sensor to path (what
 * data/qv7200-sim.lut holds). 0 when the file cannot be written. */
VEXA_API int VEXA_CALL VexaSimWriteLookupFile(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SIM_H */
