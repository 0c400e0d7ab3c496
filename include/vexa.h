/*
 * vexa: driver library for the Vexa interface card and its QV7200 laser range sensor.
 *
 * Results. Every function returns a signed 32-bit integer. Card operations return 1 for
 * success and 0 for failure; VexaGetBufferedSamples and VexaProcessSamples return 2 for success
 * with a condition (the card's overflow flag, a sample's warning bit). VexaOpen returns the card
 * index 0 to 4, or -1. The serial readers return byte counts, with VEXA_READ_TIMEOUT when they
 * give up waiting. Values for the caller come back through pointers and are written only on
 * success. The library keeps no error code and writes no message for a failed operation; a few
 * fixed diagnostic texts go to the standard streams (VexaRaw2Range, VexaProcessSamples,
 * VexaLoadCalibrationData).
 * No call throws or aborts its caller: a failure inside the library (memory exhausted by a
 * large but valid request, a system call that cannot be made) gives the function's failure
 * result, 0, -1 for VexaOpen, VEXA_READ_TIMEOUT for the serial readers; VexaSendBinary returns
 * its sum, as for any failed write.
 *
 * Bad input. A card index of 5 or above (a negative index counts as a large unsigned one), a
 * slot never opened or already closed, and a null pointer for any out or data argument make the
 * call fail with 0 (or -1 for VexaOpen) before anything is sent or written. Record counts whose
 * byte size (count x 16) does not fit in 32 bits are refused in the same way. A null pointer where
 * there is nothing to point at is no error: the port of VexaOpen, the buffer of a transfer of 0
 * records, the arrays of a conversion of 0 samples. Settings the range computation cannot use
 * (a cal value of 0, a resolution code of 0) give a range of 0, never an undefined result. The
 * comment of each function names what else it refuses.
 *
 * Threads. The library creates no threads and takes no callbacks; every call runs on the
 * caller's thread and may block it (pauses of 10 to 500 ms, waits on the card lock). Each open
 * card has one named, re-entrant lock shared by every process that opens a card under the same
 * number; every card operation except VexaGetFPGAVersion and VexaProcessSamples holds it while
 * it works. VexaProcessSamples and VexaRaw2Range take no lock and may run on any number of
 * threads at once. The port functions take no lock: one read and one write may run on a
 * PortRecord at a time, and VexaOpenPort / VexaClosePort must not overlap any other call on the
 * same record.
 *
 * Bounds. Every pause is fixed, and no argument makes a call that holds the card lock wait, or
 * use memory, without bound (the lock keeps every other caller of the card waiting meanwhile):
 * - VexaGetBufferedSamples: one transfer buffer per call, n x 16 bytes of fresh memory that only
 *   the driver writes, so a transfer costs what it delivers, whatever n asks for. Wait-for-all
 *   mode gives up after VEXA_WAIT_FOR_ALL_EMPTY_LIMIT empty transfers in a row (about 5 s, for
 *   every n); it goes on while records keep arriving, until n have come.
 * - VexaLoadCalibrationData: opens only a regular file, without waiting on what the name leads
 *   to; reads at most the values of a lookup file, each of at most 4096 characters, in memory of
 *   a fixed size. Its time grows only with the size of the file (the white space between values),
 *   and it waits at most 5 s for conversions of other threads to give the tables up.
 * - VexaSamplingModeInit: 1.65 s of pauses. VexaCalibrate: as long, then at most 20 records and
 *   51 empty transfers 100 ms apart: under 7 s of pauses in all.
 * - VexaSetSamplePeriod: 600 ms of pauses, a purge and three writes of at most 13 bytes, each
 *   ended by the port's write time-out (1000 ms, set by VexaOpenPort). The port must be null or
 *   a record of VexaOpenPort, open or closed (a closed port's writes fail at once); a handle the
 *   caller put into a record is used as it is, and its writes may wait as long as it lets them.
 * - Every other card operation makes a fixed number of requests and pauses.
 * The port functions take no lock and allocate nothing; they block their own thread only:
 * VexaReadPort with the wait flag until 602 empty polls in a row (about 6 s), the byte-wise
 * readers until the empty polls in a row exceed timeoutMs (at most 2^31 - 1 ms), every reader
 * as long as bytes keep arriving (up to its count or length) and 200 ms more for each read that
 * goes pending; a write until the port's write time-out.
 *
 * Ownership. PortRecord, sample arrays and out pointers belong to the caller; the library keeps
 * no pointer to them after a call returns, except the default PortRecord given to VexaOpen,
 * which must stay valid while the card is open.
 *
 * This header compiles as C99 and as C++. Every record has the same layout in every 32-bit build
 * (the 32-bit Windows DLL and the native builds); a 64-bit Windows process has the layout its
 * system types give the records (8-byte handles and OVERLAPPED fields): see the layout checks at
 * the end.
 */
#ifndef VEXA_H
#define VEXA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VEXA_CALL __cdecl
#else
#define VEXA_CALL
#endif

#if defined(VEXA_STATIC)
#define VEXA_API
#elif defined(_WIN32)
#if defined(VEXA_BUILD)
#define VEXA_API
#else
#define VEXA_API __declspec(dllimport)
#endif
#else
#define VEXA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * System types of a Windows process, with the same members, sizes and offsets as the process's
 * own, so that a caller reading commState.BaudRate or readOverlapped.hEvent finds them where a
 * Windows caller does. Native builds have those of a 32-bit process.
 * ------------------------------------------------------------------------------------------- */
#if defined(_WIN32)
typedef void *VexaHandle;
#define VEXA_INVALID_HANDLE_VALUE ((VexaHandle)(intptr_t)-1)
#else
typedef uint32_t VexaHandle;
#define VEXA_INVALID_HANDLE_VALUE ((VexaHandle)0xFFFFFFFFu)
#endif

/* The device-control block of a serial port (Win32 DCB, 28 bytes). */
typedef struct VexaDCB {
    uint32_t DCBlength;
    uint32_t BaudRate;
    unsigned int fBinary : 1;
    unsigned int fParity : 1;
    unsigned int fOutxCtsFlow : 1;
    unsigned int fOutxDsrFlow : 1;
    unsigned int fDtrControl : 2;
    unsigned int fDsrSensitivity : 1;
    unsigned int fTXContinueOnXoff : 1;
    unsigned int fOutX : 1;
    unsigned int fInX : 1;
    unsigned int fErrorChar : 1;
    unsigned int fNull : 1;
    unsigned int fRtsControl : 2;
    unsigned int fAbortOnError : 1;
    unsigned int fDummy2 : 17;
    uint16_t wReserved;
    uint16_t XonLim;
    uint16_t XoffLim;
    uint8_t ByteSize;
    uint8_t Parity;
    uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    uint16_t wReserved1;
} VexaDCB;

/* The block of one overlapped transfer (Win32 OVERLAPPED: 20 bytes in a 32-bit process, 32 in a
 * 64-bit one, whose Internal, InternalHigh and hEvent are 8 bytes). */
typedef struct VexaOverlapped {
#if defined(_WIN32)
    uintptr_t Internal; /* ULONG_PTR */
    uintptr_t InternalHigh;
#else
    uint32_t Internal;
    uint32_t InternalHigh;
#endif
    uint32_t Offset;
    uint32_t OffsetHigh;
    VexaHandle hEvent;
} VexaOverlapped;

/* ---------------------------------------------------------------------------------------------
 * Caller-visible records
 * ------------------------------------------------------------------------------------------- */

/* One sample as the card buffers it: 16 bytes, little-endian. */
typedef struct RawSample {
    uint8_t status;          /* bit 0: warning bit; other bits passed on uninterpreted */
    uint8_t temperatureByte; /* temperature = value x 0.6023 + 5.3478 */
    uint8_t signal;          /* signal strength, reported as its plain value */
    uint8_t rowSelector;     /* row of the lookup table used to correct this sample */
    uint32_t encoder1;       /* count of rotary encoder 1 */
    uint32_t encoder2;       /* count of rotary encoder 2 */
    uint32_t timeWord;       /* bits 0-12 fine count, 13-30 coarse count, 31 invalid bit */
} RawSample;

/* One converted sample: 64 bytes, written by VexaProcessSamples. */
typedef struct ProcessedSample {
    uint16_t status;          /* the raw status byte, zero-extended */
    uint8_t reserved[6];      /* never written */
    double angle1;            /* encoder 1 angle, radians, not reduced to one revolution */
    double angle2;            /* encoder 2 angle, radians */
    double range;             /* calibrated range in the lookup file's units; 0.0 when invalid */
    double temperature;       /* temperature byte x 0.6023 + 5.3478 */
    double signal;            /* signal byte, 0 to 255 */
    double rowSelector;       /* row selector, 0 to 255 */
    int32_t invalid;          /* 1 when the sample carries no range */
    int32_t uncorrectedRange; /* uncorrected range; written for valid samples only */
} ProcessedSample;

/* One sample converted by VexaRaw2Range: 8 bytes. */
typedef struct RangeRecord {
    int32_t range;           /* uncorrected range, truncated toward zero */
    uint8_t rowSelector;     /* raw byte 3 */
    uint8_t signal;          /* raw byte 2 */
    uint8_t temperatureByte; /* raw byte 1 */
    uint8_t reserved;        /* never written */
} RangeRecord;

/* The record of one serial port, allocated and owned by the caller (0x8C4 bytes). The library
 * writes the named fields and the fields marked "written at open"; the user areas are never
 * read or written. The offsets are those of a 32-bit build; in a 64-bit Windows process the
 * record is 0x8E0 bytes: commState at 0x008, every later field 4 bytes further on (connected at
 * 0x7F8, reserved860 at 0x864), writeOverlapped at 0x8A0 and readOverlapped at 0x8C0. */
typedef struct PortRecord {
    VexaHandle portHandle;            /* 0x000: the open port; invalid after a failed open */
    VexaDCB commState;                /* 0x004: the line settings last applied */
    uint8_t reserved020;              /* 0x020: 1 after open */
    uint8_t user021[0x7F4 - 0x021];   /* caller's */
    int32_t connected;                /* 0x7F4: 1 while open and configured */
    uint32_t reserved7F8;             /* 0x7F8: 0 after open */
    uint32_t reserved7FC;             /* 0x7FC: 0 after open */
    uint8_t user800[4];               /* caller's */
    uint32_t reserved804;             /* 0x804: 1 after open */
    uint32_t reserved808;             /* 0x808: 1 after open */
    int32_t reportErrors;             /* 0x80C: nonzero: failed transfers form a diagnostic text */
    uint8_t byteSize;                 /* 0x810: 8 */
    uint8_t flowControl;              /* 0x811: 4 (no handshake) */
    uint8_t parity;                   /* 0x812: 0 */
    uint8_t stopBits;                 /* 0x813: 0 */
    uint32_t baudRate;                /* 0x814: 9600, whatever rate was applied */
    uint16_t reserved818;             /* 0x818: 0 after open */
    uint8_t user81A[2];               /* caller's */
    uint32_t reserved81C;             /* 0x81C: 0 after open */
    uint8_t user820[0x85C - 0x820];   /* caller's */
    uint32_t reserved85C;             /* 0x85C: 0 after open */
    uint32_t reserved860[8];          /* 0x860: all 0 after open */
    uint8_t user880[0x89C - 0x880];   /* caller's */
    VexaOverlapped writeOverlapped;   /* 0x89C: the block of every write */
    VexaOverlapped readOverlapped;    /* 0x8B0: the block of every read */
} PortRecord;

/* ---------------------------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------------------------- */

/* Control requests of the card's driver (device "\\.\QV7200"). */
#define IOCTL_RESET_BOARD 0x9C402000u
#define IOCTL_SET_SAMPLE_EN_BIT 0x9C402004u
#define IOCTL_SAMPLING_DISABLE 0x9C402008u
#define IOCTL_CLEAR_ENCODER 0x9C40200Cu
#define IOCTL_READ_SAMPLES 0x9C402015u
#define IOCTL_ENABLE_INTERRUPTS 0x9C402018u
#define IOCTL_DISABLE_INTERRUPTS 0x9C40201Cu
#define IOCTL_READ_WORD 0x9C402028u
#define IOCTL_WRITE_WORD 0x9C40202Cu
#define IOCTL_SET_THRESHOLD 0x9C402034u
#define IOCTL_CLEAR_OVERFLOW 0x9C40203Cu
#define IOCTL_CLEAR_SAMPLE_BUFFER 0x9C402040u
#define IOCTL_SET_POLL_MODE 0x9C402044u
#define IOCTL_GET_STATUS 0x9C402048u
#define IOCTL_DATA_AVAILABLE 0x9C40204Cu
#define IOCTL_LASER_ON 0x9C402050u
#define IOCTL_LASER_OFF 0x9C402054u
#define IOCTL_SET_RANGE_DIV 0x9C40205Cu
#define IOCTL_GET_FPGA_VERSION 0x9C402060u
#define IOCTL_CLEAR_L1_OVERFLOW 0x9C402064u
#define IOCTL_BENCH_PCI_READ 0x9C402080u
#define IOCTL_GET_DPC_READ_TIME 0x9C402084u

/* Result of the serial readers when they give up waiting. */
#define VEXA_READ_TIMEOUT 0xFFFFFF
/* Success with a condition: overflow flag set, or a sample's warning bit set. */
#define VEXA_RESULT_CONDITION 2
/* Purge flags of VexaPurgePort (PurgeComm). */
#define VEXA_PURGE_TXABORT 0x1u
#define VEXA_PURGE_RXABORT 0x2u
#define VEXA_PURGE_TXCLEAR 0x4u
#define VEXA_PURGE_RXCLEAR 0x8u
/* Mode of VexaGetBufferedSamples that waits until every record asked for has arrived. */
#define VEXA_WAIT_FOR_ALL 1
/* Most records one transfer can ask for: n x 16 must fit in 32 bits. */
#define VEXA_MAX_TRANSFER_RECORDS 268435455u
/* Wait-for-all transfers give up after this many empty transfers in a row (10 ms apart). */
#define VEXA_WAIT_FOR_ALL_EMPTY_LIMIT 500u

/* ---------------------------------------------------------------------------------------------
 * Library frame and card life
 * ------------------------------------------------------------------------------------------- */

/* Gives all five card slots their initial settings (F value 650, sample period 200000, 2000
 * counts per revolution, card model 255, ...); the cal value is kept. Cards open at that moment
 * are forgotten, not closed. Returns 1. */
VEXA_API int32_t VEXA_CALL VexaDllInit(void);
/* Returns value + 42 with 32-bit wrap-around; touches no state. */
VEXA_API int32_t VEXA_CALL VexaAddFunc(int32_t value);
/* Opens the card's driver device into the first empty slot, creates or opens the lock
 * "MUTEX_QV7200_<cardNumber>", resets the card and reads its firmware word and model. port is
 * kept as the card's default PortRecord (may be null). Returns the card index 0 to 4, or -1
 * (device absent or busy, no empty slot, lock not created, reset or read failed, model not 0/1). */
VEXA_API int32_t VEXA_CALL VexaOpen(int32_t cardNumber, PortRecord *port);
/* Resets the card, closes its device and lock and empties the slot. Returns 1, or 0 when the
 * card is not open. */
VEXA_API int32_t VEXA_CALL VexaClose(uint32_t card);
/* Resets the card. Returns 1 when the reset request succeeded, 0 otherwise. */
VEXA_API int32_t VEXA_CALL VexaResetBoard(uint32_t card);
/* Writes the card's firmware word (takes no lock). Returns 1, or 0 with nothing written. */
VEXA_API int32_t VEXA_CALL VexaGetFPGAVersion(uint32_t card, uint16_t *word);
/* Writes the card model of the firmware word: 0, 1, or 255 for any other word. Returns 1, or 0
 * with nothing written. */
VEXA_API int32_t VEXA_CALL VexaGetCardModel(uint32_t card, int32_t *model);

/* ---------------------------------------------------------------------------------------------
 * Acquisition controls. Each returns 1 when its requests succeeded and 0 otherwise, also for a
 * card that is not open; out values are written only on success.
 * ------------------------------------------------------------------------------------------- */

VEXA_API int32_t VEXA_CALL VexaLaserOn(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaLaserOff(uint32_t card);
/* Enables interrupts, then sets the sample-enable bit. */
VEXA_API int32_t VEXA_CALL VexaSamplingEnable(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaSamplingDisable(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaSetSampleEnBit(uint32_t card);
/* Sets the interrupt threshold (32), then enables interrupts. */
VEXA_API int32_t VEXA_CALL VexaEnableInterrupts(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaDisableInterrupts(uint32_t card);
/* Poll mode on for a nonzero flag, off for 0. */
VEXA_API int32_t VEXA_CALL VexaSetPollMode(uint32_t card, int32_t flag);
VEXA_API int32_t VEXA_CALL VexaClearOverflow(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaClearL1OverflowFlag(uint32_t card);
/* Empties the card's sample buffer, then clears the L1 overflow flag. */
VEXA_API int32_t VEXA_CALL VexaClearSampleBuffer(uint32_t card);
/* Writes the number of whole records waiting in the card. */
VEXA_API int32_t VEXA_CALL VexaDataAvailable(uint32_t card, uint32_t *records);
/* Writes 1 when the card's sample buffer has overflowed, else 0. */
VEXA_API int32_t VEXA_CALL VexaGetOverflowStatus(uint32_t card, int32_t *flag);
/* Sets the power (0 to 255) of motor 1 or 2; the other motor keeps the power last set. Returns 0
 * for another motor number or power before looking at the card. */
VEXA_API int32_t VEXA_CALL VexaSetMotorPower(uint32_t card, uint32_t motor, uint32_t power);
/* Clears encoder counters: selection 1, 2 or 3 (both); flag 0 adds bit 2 to the value sent.
 * Returns 0 for another selection before looking at the card. */
VEXA_API int32_t VEXA_CALL VexaClearEncoder(uint32_t card, uint32_t selection, int32_t flag);
/* Stores encoder 1 or 2's count at angle 0 and its counts per revolution (not 0) for sample
 * conversion; sends nothing. Another encoder number or 0 counts per revolution: 0, nothing
 * stored. */
VEXA_API int32_t VEXA_CALL VexaCalibrateEncoder(uint32_t card, uint32_t encoder, uint32_t zeroOffset,
                                                uint32_t countsPerRevolution);
/* Writes the sample divider: register 5 the low half, then register 7 the high half. */
VEXA_API int32_t VEXA_CALL VexaSetSampleDiv(uint32_t card, uint32_t divider);
/* Writes the low 16 bits of the range divider. */
VEXA_API int32_t VEXA_CALL VexaSetRangeDiv(uint32_t card, uint32_t divider);
/* Reads a 16-bit card register (low 16 bits of reg). */
VEXA_API int32_t VEXA_CALL VexaReadWord(uint32_t card, uint32_t reg, uint16_t *value);
/* Writes a 16-bit card register (low 16 bits of reg and value). */
VEXA_API int32_t VEXA_CALL VexaWriteWord(uint32_t card, uint32_t reg, uint32_t value);
/* Diagnostic bus read: sends the seven words, copies the 28-byte answer to block[0..6]. */
VEXA_API int32_t VEXA_CALL VexaBenchPciRead(uint32_t card, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                            uint32_t w4, uint32_t w5, uint32_t w6, uint32_t *block);
/* Diagnostic read of the driver's transfer timing; copies the 28-byte answer to block[0..6]. */
VEXA_API int32_t VEXA_CALL VexaGetDpcReadTime(uint32_t card, uint32_t *block);

/* ---------------------------------------------------------------------------------------------
 * Sample transfer, counter set-ups and calibration
 * ------------------------------------------------------------------------------------------- */

/* Moves up to n buffered records into buffer and writes how many to *count. mode
 * VEXA_WAIT_FOR_ALL transfers until n records have arrived (10 ms between transfers), giving
 * up with 0 after VEXA_WAIT_FOR_ALL_EMPTY_LIMIT empty transfers in a row (about 5 s whatever n,
 * the card lock held throughout), with the records delivered so far in buffer and counted; any
 * other mode makes one transfer. The call costs what the transfers deliver, not what n asks for
 * (see Bounds). Returns 1, 2 when the card's overflow flag is set, 0 on failure: before anything
 * is done for n above VEXA_MAX_TRANSFER_RECORDS, a null count, a null buffer with n above 0, or a
 * transfer buffer that cannot be allocated (count 0); after the transfers so far (in buffer and
 * counted) for a failed transfer or a failed overflow query. */
VEXA_API int32_t VEXA_CALL VexaGetBufferedSamples(uint32_t card, RawSample *buffer, uint32_t n, int32_t *count,
                                                  int32_t mode);
/* Loads the sampling set-up and empties the sample buffer, sampling disabled (at least 1.65 s).
 * Returns 1 for an open card whatever the card answered, 0 when the card is not open. */
VEXA_API int32_t VEXA_CALL VexaSamplingModeInit(uint32_t card);
/* Loads the calibration set-up, samples 20 records and stores the fine-counter period of the
 * fourth as the cal value. Returns 1 when it lies in 600 to 1000, else 0 (the value is stored
 * all the same once measured). */
VEXA_API int32_t VEXA_CALL VexaCalibrate(uint32_t card);
VEXA_API int32_t VEXA_CALL VexaGetCalValue(uint32_t card, int32_t *value);
/* Stores any value as the cal value. With a cal value of 0 (also a card never calibrated nor
 * set), VexaProcessSamples gives every valid sample range 0.0 and uncorrected range 0. */
VEXA_API int32_t VEXA_CALL VexaSetCalValue(uint32_t card, int32_t value);

/* ---------------------------------------------------------------------------------------------
 * Sample period and resolution
 * ------------------------------------------------------------------------------------------- */

/* Stores the F value, sample period and resolution code, sends the sensor "DA1T2X3",
 * "S<period>\n", "F<fValue>\n" through port (null: the card's default PortRecord) and on card
 * model 1 writes the dividers. Returns 0 for a period outside 20 (model 0) or 5 (model 1) to
 * 9,999,999 (nothing stored or sent), for no port record (the settings are stored all the same),
 * or a failed divider write. On card model 0 an F value of -48 gives resolution code 0. */
VEXA_API int32_t VEXA_CALL VexaSetSamplePeriod(uint32_t card, PortRecord *port, int32_t fValue, uint32_t period);
/* The longest sample period VexaSetSamplePeriod takes, in microseconds, on either card model. */
#define VEXA_MAX_SAMPLE_PERIOD 9999999u
/* Writes the resolution code the period and F value would give, storing nothing. Any period and
 * F value are taken (formed without overflow); on card model 0 an F value of -48 gives 0. */
VEXA_API int32_t VEXA_CALL VexaGetResolution(uint32_t card, int32_t period, int32_t fValue, int32_t *code);
/* Writes 20 on card model 0, 5 on card model 1. */
VEXA_API int32_t VEXA_CALL VexaGetMinSamplePeriod(uint32_t card, int32_t *period);

/* ---------------------------------------------------------------------------------------------
 * Range computation
 * ------------------------------------------------------------------------------------------- */

/* Converts count raw samples into measurement records, one for one. Takes no lock. Returns 1,
 * 2 when some sample has its warning bit set, 0 (nothing written) when the card is not open or
 * a pointer is null with count above 0. Any sample is converted: one with the invalid bit set,
 * or converted after another thread closed the card, is marked invalid with range 0.0; a card
 * whose sample period was never set (resolution code 0) or whose cal value is 0 gives range 0.0.
 * Range 0.0 also where the lookup tables offer no bins for the sample (none loaded, say). */
VEXA_API int32_t VEXA_CALL VexaProcessSamples(uint32_t card, const RawSample *samples, ProcessedSample *results,
                                              uint32_t count);
/* Converts one sample with the cal value in the low 16 bits of calValue, without a card: flag 0
 * scales as card model 0, any other flag as card model 1. Returns 1, or 0 for a null pointer.
 * Any time word is converted (the invalid bit counts as coarse-count bit 18); a cal value of 0,
 * or a range that does not fit in 32 bits, gives range 0. */
VEXA_API int32_t VEXA_CALL VexaRaw2Range(int32_t calValue, const RawSample *sample, RangeRecord *record,
                                         int32_t flag);
/* Loads the calibration lookup file into the process-wide tables and its last value into the
 * card's sample-rate offset. Returns 1, or 0 (file unreadable, refused, or of the older layout).
 * The offset is 0 from the start of every load and keeps the file's value only on success.
 * - 0, tables unchanged: a null name; a file that is missing or cannot be read; a name that is
 *   no regular file (a directory, FIFO, socket, device or terminal; on Windows also CON, NUL, a
 *   COM port or a named pipe), refused at once without waiting for input; a bin line of more
 *   than 63 values or with a text that is not a number (binary data, "nan", "inf"); a table
 *   value too large for single precision or written with more than 4096 characters; a
 *   conversion of another thread that keeps using the tables the load would write for more
 *   than 5 s (one begun before the previous load and still running).
 * - 0, tables loaded: a last value outside -20 to 20, too large for a double or written with
 *   more than 4096 characters (older layout).
 * - 1, offset 0: an empty file (nothing loaded), a file that ends early, or one with a text that
 *   is not a number after the bin line (also "nan" or "inf"): the values before it are loaded.
 * Lines may end with LF or CR LF; numbers never depend on the process locale. */
VEXA_API int32_t VEXA_CALL VexaLoadCalibrationData(uint32_t card, const char *fileName);

/* ---------------------------------------------------------------------------------------------
 * Sensor serial link
 * ------------------------------------------------------------------------------------------- */

/* Opens COM<portNumber> into record at the given baud rate: 4096-byte queues, reads that
 * complete at once, 1000 ms per write, 8N1 without handshake, DTR raised. Returns nonzero when
 * open and configured, 0 otherwise. A null record: 0. A number that names no port (0, negative,
 * any other): 0 with portHandle invalid and nothing else of the record written. */
VEXA_API int32_t VEXA_CALL VexaOpenPort(PortRecord *record, uint32_t baudRate, int32_t portNumber);
/* Lowers DTR, purges and closes the port. Returns 1, also for a record whose open failed or that
 * is closed already (nothing is then closed a second time); 0 for a null record. */
VEXA_API int32_t VEXA_CALL VexaClosePort(PortRecord *record);
/* Discards queued or pending data (VEXA_PURGE_* flags). Returns nonzero on success; 0 for a null
 * record or one that is not open. */
VEXA_API int32_t VEXA_CALL VexaPurgePort(PortRecord *record, uint32_t flags);
/* Reads what is queued (wait 0) or until count bytes have arrived (wait nonzero). Returns 0 for
 * count 0 or nothing queued without waiting, else the size of the read that completed the
 * request, VEXA_READ_TIMEOUT after 602 empty polls in a row. The readers below and this one
 * return 0 for a null record or a null buffer with a count above 0, without polling. */
VEXA_API int32_t VEXA_CALL VexaReadPort(PortRecord *record, void *buffer, uint32_t count, int32_t wait);
/* VexaReadPort with the wait flag set. */
VEXA_API int32_t VEXA_CALL VexaAsciiRead(PortRecord *record, void *buffer, uint32_t count);
/* Reads one line up to LF (replaced by a zero byte), removing CRs when stripCr is set. Returns the
 * line length, VEXA_READ_TIMEOUT once the empty polls exceed timeoutMs, or, when the buffer fills
 * first, the smaller of length and the bytes queued at the last poll (no terminator). A
 * timeoutMs of 0 or less gives up at the first empty poll, here and in VexaBinaryReadBytes. */
VEXA_API int32_t VEXA_CALL VexaAsciiReadLine(PortRecord *record, char *buffer, uint32_t length, int32_t stripCr,
                                             int32_t timeoutMs);
/* Reads exactly count bytes. Returns count, or VEXA_READ_TIMEOUT. */
VEXA_API int32_t VEXA_CALL VexaBinaryReadBytes(PortRecord *record, void *buffer, uint32_t count, int32_t timeoutMs);
/* Writes length bytes and waits for the write to end. Returns 1, or 0 when it failed at once.
 * VexaWritePort and VexaSendStr return 0 for a null record, data or text (also for length 0). */
VEXA_API int32_t VEXA_CALL VexaWritePort(PortRecord *record, const void *data, uint32_t length);
/* Writes a zero-terminated text without its terminator. Result as VexaWritePort. */
VEXA_API int32_t VEXA_CALL VexaSendStr(PortRecord *record, const char *text);
/* Writes length bytes and returns the sum of their values (0 for a length of 0 or less: nothing is
 * read or sent). 0 for a null record or data. */
VEXA_API int32_t VEXA_CALL VexaSendBinary(PortRecord *record, const void *data, int32_t length);

#ifdef __cplusplus
}
#endif

/* Layout checks, in every build: the records of a 32-bit process (the 32-bit Windows DLL and the
 * native builds), or those of a 64-bit Windows process. */
#if defined(__cplusplus)
#define VEXA_STATIC_ASSERT(c, m) static_assert(c, m)
#else /* C99 has no static assertion: a negative array size stops the build instead */
#define VEXA_CAT2(a, b) a##b
#define VEXA_CAT(a, b) VEXA_CAT2(a, b)
#define VEXA_STATIC_ASSERT(c, m) typedef char VEXA_CAT(vexa_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif
VEXA_STATIC_ASSERT(sizeof(VexaDCB) == 28, "DCB is 28 bytes");
VEXA_STATIC_ASSERT(offsetof(VexaDCB, wReserved) == 12, "DCB bit fields take one word");
VEXA_STATIC_ASSERT(offsetof(VexaDCB, XonChar) == 21, "DCB XonChar");
VEXA_STATIC_ASSERT(sizeof(RawSample) == 16, "RawSample is 16 bytes");
VEXA_STATIC_ASSERT(offsetof(RawSample, timeWord) == 12, "RawSample.timeWord");
VEXA_STATIC_ASSERT(sizeof(ProcessedSample) == 64, "ProcessedSample is 64 bytes");
VEXA_STATIC_ASSERT(offsetof(ProcessedSample, angle1) == 8, "ProcessedSample.angle1");
VEXA_STATIC_ASSERT(offsetof(ProcessedSample, range) == 24, "ProcessedSample.range");
VEXA_STATIC_ASSERT(offsetof(ProcessedSample, invalid) == 56, "ProcessedSample.invalid");
VEXA_STATIC_ASSERT(offsetof(ProcessedSample, uncorrectedRange) == 60, "ProcessedSample.uncorrectedRange");
VEXA_STATIC_ASSERT(sizeof(RangeRecord) == 8, "RangeRecord is 8 bytes");
VEXA_STATIC_ASSERT(offsetof(RangeRecord, temperatureByte) == 6, "RangeRecord.temperatureByte");
#if defined(_WIN64)
VEXA_STATIC_ASSERT(sizeof(VexaHandle) == 8, "handle is 8 bytes");
VEXA_STATIC_ASSERT(sizeof(VexaOverlapped) == 32, "OVERLAPPED is 32 bytes");
VEXA_STATIC_ASSERT(offsetof(VexaOverlapped, hEvent) == 24, "OVERLAPPED.hEvent");
VEXA_STATIC_ASSERT(sizeof(PortRecord) == 0x8E0, "PortRecord is 0x8E0 bytes");
VEXA_STATIC_ASSERT(offsetof(PortRecord, commState) == 0x008, "PortRecord.commState");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved020) == 0x024, "PortRecord 0x020");
VEXA_STATIC_ASSERT(offsetof(PortRecord, connected) == 0x7F8, "PortRecord.connected");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved804) == 0x808, "PortRecord 0x804");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reportErrors) == 0x810, "PortRecord.reportErrors");
VEXA_STATIC_ASSERT(offsetof(PortRecord, byteSize) == 0x814, "PortRecord.byteSize");
VEXA_STATIC_ASSERT(offsetof(PortRecord, baudRate) == 0x818, "PortRecord.baudRate");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved818) == 0x81C, "PortRecord 0x818");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved81C) == 0x820, "PortRecord 0x81C");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved85C) == 0x860, "PortRecord 0x85C");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved860) == 0x864, "PortRecord 0x860");
VEXA_STATIC_ASSERT(offsetof(PortRecord, writeOverlapped) == 0x8A0, "PortRecord.writeOverlapped");
VEXA_STATIC_ASSERT(offsetof(PortRecord, readOverlapped) == 0x8C0, "PortRecord.readOverlapped");
#else
VEXA_STATIC_ASSERT(sizeof(VexaHandle) == 4, "handle is 4 bytes");
VEXA_STATIC_ASSERT(sizeof(VexaOverlapped) == 20, "OVERLAPPED is 20 bytes");
VEXA_STATIC_ASSERT(offsetof(VexaOverlapped, hEvent) == 16, "OVERLAPPED.hEvent");
VEXA_STATIC_ASSERT(sizeof(PortRecord) == 0x8C4, "PortRecord is 0x8C4 bytes");
VEXA_STATIC_ASSERT(offsetof(PortRecord, commState) == 0x004, "PortRecord.commState");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved020) == 0x020, "PortRecord 0x020");
VEXA_STATIC_ASSERT(offsetof(PortRecord, connected) == 0x7F4, "PortRecord.connected");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved804) == 0x804, "PortRecord 0x804");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reportErrors) == 0x80C, "PortRecord.reportErrors");
VEXA_STATIC_ASSERT(offsetof(PortRecord, byteSize) == 0x810, "PortRecord.byteSize");
VEXA_STATIC_ASSERT(offsetof(PortRecord, baudRate) == 0x814, "PortRecord.baudRate");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved818) == 0x818, "PortRecord 0x818");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved81C) == 0x81C, "PortRecord 0x81C");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved85C) == 0x85C, "PortRecord 0x85C");
VEXA_STATIC_ASSERT(offsetof(PortRecord, reserved860) == 0x860, "PortRecord 0x860");
VEXA_STATIC_ASSERT(offsetof(PortRecord, writeOverlapped) == 0x89C, "PortRecord.writeOverlapped");
VEXA_STATIC_ASSERT(offsetof(PortRecord, readOverlapped) == 0x8B0, "PortRecord.readOverlapped");
#endif
#undef VEXA_STATIC_ASSERT
#undef VEXA_CAT
#undef VEXA_CAT2

#endif /* VEXA_H */
