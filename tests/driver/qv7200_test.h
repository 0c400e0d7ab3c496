/*
 * The test driver's private control codes, shared by the driver and the tests that drive it.
 *
 * The test driver answers the card's control codes (function numbers 0x800 to 0x821) as the
 * card's driver does, over a model of the card; these codes, function numbers from 0xF00 up and
 * so outside the card's range, let a test set the model up and read back what the library sent.
 * All are METHOD_BUFFERED with FILE_ANY_ACCESS; all integers are little-endian. They are not
 * written to the request log, and none of them fails unless its sizes are too small
 * (STATUS_BUFFER_TOO_SMALL) or its value is out of range (STATUS_INVALID_PARAMETER).
 *
 * Request log: every request with one of the card's codes, also one that fails, in the order
 * received, as the code and the first QV7200T_LOG_INPUT_BYTES input bytes (the card's largest
 * input). At most QV7200T_LOG_CAPACITY entries are kept; later requests are counted only.
 */
#ifndef QV7200_TEST_H
#define QV7200_TEST_H

#define QV7200T_CODE(function) (0x9C400000u | ((function) << 2))

/* in: none. The model as after power-on: firmware word 1, registers 0, buffer empty, both
 * overflow flags clear, switches off, fine-counter period 800, no read limit, no injected
 * failure, transfer count 0, log empty. Open handles stay open. */
#define QV7200T_RESET_MODEL QV7200T_CODE(0xF00)
/* in: n x 16 bytes, records appended to the sample buffer in order. Records past
 * QV7200T_BUFFER_CAPACITY are dropped and set the overflow and L1 overflow flags. */
#define QV7200T_QUEUE_SAMPLES QV7200T_CODE(0xF01)
/* in: 2 bytes, the word IOCTL_GET_FPGA_VERSION reports. */
#define QV7200T_SET_FIRMWARE_WORD QV7200T_CODE(0xF02)
/* in: 4 bytes, the fine-counter period (0 to 8191). */
#define QV7200T_SET_FINE_PERIOD QV7200T_CODE(0xF03)
/* in: 2 bytes, register number; out: 2 bytes, its value. */
#define QV7200T_READ_REGISTER QV7200T_CODE(0xF04)
/* in: 12 bytes, three 32-bit words: code, after, times. After `after` more successes of that
 * code, its next `times` requests fail with STATUS_UNSUCCESSFUL. One code at a time. */
#define QV7200T_FAIL_REQUEST QV7200T_CODE(0xF05)
/* in: 4 bytes, the index of the first entry wanted; out: a 32-bit count of entries logged
 * (kept or not), then as many whole entries from that index as fit. */
#define QV7200T_READ_LOG QV7200T_CODE(0xF06)
/* in: 4 bytes, at most this many records per IOCTL_READ_SAMPLES; 0: no limit. */
#define QV7200T_SET_READ_LIMIT QV7200T_CODE(0xF07)
/* in: 4 bytes, the overflow word of the status block. */
#define QV7200T_SET_OVERFLOW QV7200T_CODE(0xF08)
/* out: 4 bytes, the handles open on the device (this request's own included). */
#define QV7200T_OPEN_COUNT QV7200T_CODE(0xF09)
/* out: 12 bytes, three 32-bit words of the last open but those of this device's test handles
 * (opens without FILE_NO_INTERMEDIATE_BUFFERING count as the tests' own): the desired access,
 * the share access and the create options as the driver received them; zeros before any. */
#define QV7200T_LAST_OPEN QV7200T_CODE(0xF0A)
#define QV7200T_LAST_TEST_CODE QV7200T_LAST_OPEN

/* Records the model's sample buffer holds. */
#define QV7200T_BUFFER_CAPACITY 4096u
#define QV7200T_LOG_CAPACITY 4096u
#define QV7200T_LOG_INPUT_BYTES 28u

/* One entry of QV7200T_READ_LOG: 40 bytes. */
typedef struct Qv7200tLogEntry {
    unsigned int code;
    unsigned int inputSize; /* as received; the bytes beyond QV7200T_LOG_INPUT_BYTES are not kept */
    unsigned char input[QV7200T_LOG_INPUT_BYTES];
    unsigned int outputSize;
} Qv7200tLogEntry;

#endif /* QV7200_TEST_H */
