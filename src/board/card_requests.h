/*
 * The sizes of the card's control requests, as the card's driver takes them: one table for
 * every model of the card behind the driver (the simulated card, the card's test driver). A
 * request whose input or output is smaller than its entry gives fails; a code without an entry
 * is no request of the card. C, freestanding and without includes: the test driver builds it in
 * kernel mode, where each includer has the IOCTL_* names of its own (vexa.h's, or the driver's).
 */
#ifndef VEXA_CARD_REQUESTS_H
#define VEXA_CARD_REQUESTS_H

/* X(code, inputBytes, outputBytes): the least input and output each request needs. */
#define VEXA_CARD_REQUESTS(X)          \
    X(IOCTL_RESET_BOARD, 0, 0)         \
    X(IOCTL_SET_SAMPLE_EN_BIT, 0, 0)   \
    X(IOCTL_SAMPLING_DISABLE, 0, 0)    \
    X(IOCTL_CLEAR_ENCODER, 4, 0)       \
    X(IOCTL_READ_SAMPLES, 0, 0)        \
    X(IOCTL_ENABLE_INTERRUPTS, 0, 0)   \
    X(IOCTL_DISABLE_INTERRUPTS, 0, 0)  \
    X(IOCTL_READ_WORD, 2, 2)           \
    X(IOCTL_WRITE_WORD, 4, 0)          \
    X(IOCTL_SET_THRESHOLD, 2, 0)       \
    X(IOCTL_CLEAR_OVERFLOW, 0, 0)      \
    X(IOCTL_CLEAR_SAMPLE_BUFFER, 0, 0) \
    X(IOCTL_SET_POLL_MODE, 2, 0)       \
    X(IOCTL_GET_STATUS, 28, 28)        \
    X(IOCTL_DATA_AVAILABLE, 4, 4)      \
    X(IOCTL_LASER_ON, 4, 0)            \
    X(IOCTL_LASER_OFF, 4, 0)           \
    X(IOCTL_SET_RANGE_DIV, 2, 0)       \
    X(IOCTL_GET_FPGA_VERSION, 0, 2)    \
    X(IOCTL_CLEAR_L1_OVERFLOW, 0, 0)   \
    X(IOCTL_BENCH_PCI_READ, 28, 28)    \
    X(IOCTL_GET_DPC_READ_TIME, 28, 28)

#endif /* VEXA_CARD_REQUESTS_H */
