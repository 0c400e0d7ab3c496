/*
 * Turns card operations into control requests: arguments are packed low byte first into small
 * stack buffers, sent through Request, and replies are unpacked the same way. Request is the one
 * place here that reaches the host's deviceIoControl, and the other functions arrive at it
 * directly or through a helper. Motor power, the sample divider and the register sequences are
 * built from WriteWordRequest, so one call may issue several requests and stop at the first that
 * fails. The only data kept here is constant.
 */
#include "board/requests.h"

#include <cstring>

namespace vexa {

namespace {

// Storing by shifts fixes the order whatever the machine's own: 0x1234 becomes 0x34, 0x12.
void Put16(unsigned char *p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int.
std::uint32_t Get32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

int Request16(host::Handle device, std::uint32_t code, std::uint16_t value) {
    unsigned char in[2];
    Put16(in, value);
    return Request(device, code, in, sizeof in);
}

// One 28-byte buffer (7 words of 4 bytes) serves as input and output. words is read completely
// before the call and block written only after it succeeded, so both may name the same array.
int Block28Request(host::Handle device, std::uint32_t code, const std::uint32_t words[7], std::uint32_t block[7]) {
    unsigned char buf[28];
    for (int i = 0; i < 7; ++i) Put32(buf + 4 * i, words[i]);
    if (Request(device, code, buf, sizeof buf, buf, sizeof buf) == 0) return 0;
    for (int i = 0; i < 7; ++i) block[i] = Get32(buf + 4 * i);
    return 1;
}

}  // namespace

// Entries are writes in order, not a map: register 0x36 is written twice, 0xA0 and then 0x07. The
// closing kSequenceEnd entry is what stops the player, so a new entry must go before it.
const RegisterInitSequence SAMPLING_SEQUENCE[] = {
    {0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x10}, {0x22, 0x4D}, {0x24, 0x21}, {0x28, 0x00},
    {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00}, {0x32, 0x00}, {0x34, 0x80}, {kSequenceEnd, 0},
};

// Same registers in the same order as the sampling table; only the values for 0x20 and 0x24
// differ.
const RegisterInitSequence CALIBRATION_SEQUENCE[] = {
    {0x36, 0xA0}, {0x36, 0x07}, {0x20, 0x90}, {0x22, 0x4D}, {0x24, 0x67}, {0x28, 0x00},
    {0x2C, 0x02}, {0x2E, 0x02}, {0x30, 0x00}, {0x32, 0x00}, {0x34, 0x80}, {kSequenceEnd, 0},
};

int Request(host::Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
            std::uint32_t outSize, std::uint32_t *returned) {
    std::uint32_t count = 0;
    int ok = host::Active().deviceIoControl(device, code, in, inSize, out, outSize, &count);
    // The count is handed over on failure too.
    if (returned != nullptr) *returned = count;
    return ok != 0 ? 1 : 0;
}

int ResetRequest(host::Handle device) { return Request(device, IOCTL_RESET_BOARD); }
int SampleEnBitRequest(host::Handle device) { return Request(device, IOCTL_SET_SAMPLE_EN_BIT); }
int SamplingDisableRequest(host::Handle device) { return Request(device, IOCTL_SAMPLING_DISABLE); }
int EnableInterruptsRequest(host::Handle device) { return Request(device, IOCTL_ENABLE_INTERRUPTS); }
int DisableInterruptsRequest(host::Handle device) { return Request(device, IOCTL_DISABLE_INTERRUPTS); }
int SetThresholdRequest(host::Handle device) { return Request16(device, IOCTL_SET_THRESHOLD, 32); }

int SetPollModeRequest(host::Handle device, std::int32_t flag) {
    return Request16(device, IOCTL_SET_POLL_MODE, flag != 0 ? 1 : 0);
}

int SetRangeDivRequest(host::Handle device, std::uint32_t divider) {
    return Request16(device, IOCTL_SET_RANGE_DIV, static_cast<std::uint16_t>(divider));
}

int ReadWordRequest(host::Handle device, std::uint16_t reg, std::uint16_t *value) {
    unsigned char buf[2];
    Put16(buf, reg);
    if (Request(device, IOCTL_READ_WORD, buf, sizeof buf, buf, sizeof buf) == 0) return 0;
    *value = static_cast<std::uint16_t>(buf[0] | buf[1] << 8);
    return 1;
}

// The register number comes first, then the value: register 5 with 0x1234 is sent as 05 00 34 12.
int WriteWordRequest(host::Handle device, std::uint16_t reg, std::uint16_t value) {
    unsigned char in[4];
    Put16(in, reg);
    Put16(in + 2, value);
    return Request(device, IOCTL_WRITE_WORD, in, sizeof in);
}

int FirmwareWordRequest(host::Handle device, std::uint16_t *word) {
    unsigned char out[2] = {0, 0};
    if (Request(device, IOCTL_GET_FPGA_VERSION, nullptr, 0, out, sizeof out) == 0) return 0;
    *word = static_cast<std::uint16_t>(out[0] | out[1] << 8);
    return 1;
}

int MotorPowerRequest(host::Handle device, std::uint8_t motor1, std::uint8_t motor2) {
    // motor2 fills the high byte and motor1 the low one: motor1 10 and motor2 2 give 522 (0x020A).
    // One write sets both motors, so a caller changing one must pass the other's present value.
    return WriteWordRequest(device, 3, static_cast<std::uint16_t>(motor2 * 256 + motor1));
}

// Divider 0x00012345 puts 0x2345 in register 5 and 0x0001 in register 7. If the second write
// fails, register 5 already holds the new low half.
int SampleDividerRequest(host::Handle device, std::uint32_t divider) {
    if (WriteWordRequest(device, 5, static_cast<std::uint16_t>(divider & 0xFFFF)) == 0) return 0;
    return WriteWordRequest(device, 7, static_cast<std::uint16_t>(divider >> 16));
}

int BenchReadRequest(host::Handle device, const std::uint32_t words[7], std::uint32_t block[7]) {
    return Block28Request(device, IOCTL_BENCH_PCI_READ, words, block);
}

int DpcReadTimeRequest(host::Handle device, std::uint32_t block[7]) {
    // The seventh word carries nothing the library defines; it is sent as 0.
    static const std::uint32_t input[7] = {0x30, 0x20, 0x10, 0x50, 0x40, 0x70, 0};
    return Block28Request(device, IOCTL_GET_DPC_READ_TIME, input, block);
}

int PlayRegisterSequence(host::Handle device, std::int32_t selector) {
    const RegisterInitSequence *seq = selector == kSamplingSelector      ? SAMPLING_SEQUENCE
                                      : selector == kCalibrationSelector ? CALIBRATION_SEQUENCE
                                                                         : nullptr;
    if (seq == nullptr) return 0;
    for (; seq->reg != kSequenceEnd; ++seq) {
        if (WriteWordRequest(device, seq->reg, seq->value) == 0) return 0;
        // With 11 entries per table, a full run blocks the calling thread for about 550 ms or
        // more.
        host::Active().sleep(50);
    }
    return 1;
}

}  // namespace vexa
