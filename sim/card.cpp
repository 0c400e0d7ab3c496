// The card's answers to the driver's control requests.
//
// Status block (IOCTL_GET_STATUS, seven little-endian 32-bit words): 0 bytes waiting, 1 switch
// bits (0 laser, 1 sample-enable bit, 2 interrupts, 3 poll mode, 4 calibration set-up),
// 2 threshold, 3 range divider, 4 overflow flag, 5 L1 overflow flag, 6 firmware word.
// IOCTL_BENCH_PCI_READ echoes its seven words, as a loop-back read of the bus does.
// IOCTL_GET_DPC_READ_TIME answers its first six input words and, in the seventh, the number of
// IOCTL_READ_SAMPLES transfers served since reset.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "board/card_requests.h"
#include "sim/state.h"

namespace vexa::sim {

namespace {

std::atomic<std::uint32_t> selected{0};

// The device's log of requests, over all cards.
struct DeviceLog {
    std::mutex m;
    std::vector<ReceivedRequest> received;
};

DeviceLog &Log() {
    static DeviceLog log;
    return log;
}

}  // namespace

std::uint32_t SelectedCard() { return selected.load(std::memory_order_relaxed); }
void SelectCard(std::uint32_t card) {
    if (card < kCardCount) selected.store(card, std::memory_order_relaxed);
}

namespace detail {

CardState &Card(std::uint32_t index) {
    static std::array<CardState, kCardCount> cards;
    return cards[index < kCardCount ? index : 0];
}

void ResetLocked(CardState &c) {
    c.bound = false;
    ++c.epoch;
    c.present = true;
    c.firmwareWord = 1;
    std::fill(c.registers.begin(), c.registers.end(), 0);
    c.buffer.clear();
    c.overflow = c.l1Overflow = 0;
    c.laserOn = c.sampleEnableBit = c.interruptsEnabled = c.pollMode = false;
    c.threshold = c.rangeDivider = 0;
    c.fineCounterPeriod = kDefaultFineCounterPeriod;
    c.readLimit = 0;
    c.transfers = 0;
    c.faults.clear();
    c.log.clear();
    c.source = MakeCalibrationSource();
    c.sourceSinceMs = 0;
}

void ClearDeviceLog() {
    std::lock_guard<std::mutex> g(Log().m);
    Log().received.clear();
}

namespace {

// Reads a little-endian word: bytes 0x34, 0x12 give 0x1234. There is no bounds check here; the
// minimum input sizes that Control enforces from Known keep at + 1 inside the input.
std::uint16_t Get16(const std::vector<std::uint8_t> &in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
}

void Put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Written byte by byte, so the result is little-endian on any host and p needs no alignment.
void Put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The input and output sizes a request needs at least.
struct Need {
    std::uint32_t in;
    std::uint32_t out;
};

struct Request {
    std::uint32_t code;
    Need need;
};

constexpr Request kRequests[] = {
#define VEXA_NEED(name, inBytes, outBytes) {name, {inBytes, outBytes}},
    VEXA_CARD_REQUESTS(VEXA_NEED)
#undef VEXA_NEED
};

bool Known(std::uint32_t code, Need &need) {
    for (const Request &r : kRequests) {
        if (r.code == code) {
            need = r.need;
            return true;
        }
    }
    return false;
}

// Worked out from the registers at each call, so writing another value to either register ends the
// set-up at once. IOCTL_RESET_BOARD leaves the registers alone and therefore does not end it.
bool CalibrationSetup(const CardState &c) { return c.registers[0x20] == 0x90 && c.registers[0x24] == 0x67; }

// Carries out a request whose sizes were checked. Returns the bytes written to out.
std::uint32_t Answer(CardState &c, std::uint32_t code, const std::vector<std::uint8_t> &in, std::uint8_t *out,
                     std::uint32_t outSize) {
    switch (code) {
    case IOCTL_RESET_BOARD: c.laserOn = c.sampleEnableBit = c.interruptsEnabled = c.pollMode = false; return 0;
    case IOCTL_SET_SAMPLE_EN_BIT: c.sampleEnableBit = true; return 0;
    case IOCTL_SAMPLING_DISABLE: c.sampleEnableBit = false; return 0;
    case IOCTL_ENABLE_INTERRUPTS: c.interruptsEnabled = true; return 0;
    case IOCTL_DISABLE_INTERRUPTS: c.interruptsEnabled = false; return 0;
    case IOCTL_CLEAR_OVERFLOW: c.overflow = 0; return 0;
    case IOCTL_CLEAR_L1_OVERFLOW: c.l1Overflow = 0; return 0;
    case IOCTL_CLEAR_SAMPLE_BUFFER: c.buffer.clear(); return 0;
    case IOCTL_CLEAR_ENCODER: return 0;  // the encoders are the sample source's
    case IOCTL_LASER_ON: c.laserOn = true; return 0;
    case IOCTL_LASER_OFF: c.laserOn = false; return 0;
    case IOCTL_SET_THRESHOLD: c.threshold = Get16(in, 0); return 0;
    case IOCTL_SET_POLL_MODE: c.pollMode = Get16(in, 0) != 0; return 0;
    case IOCTL_SET_RANGE_DIV: c.rangeDivider = Get16(in, 0); return 0;
    case IOCTL_WRITE_WORD: c.registers[Get16(in, 0)] = Get16(in, 2); return 0;
    case IOCTL_READ_WORD: Put16(out, c.registers[Get16(in, 0)]); return 2;
    case IOCTL_GET_FPGA_VERSION: Put16(out, c.firmwareWord); return 2;
    case IOCTL_DATA_AVAILABLE: Put32(out, static_cast<std::uint32_t>(c.buffer.size() * sizeof(RawSample))); return 4;
    case IOCTL_READ_SAMPLES: {
        std::size_t n = outSize / sizeof(RawSample);
        if (c.readLimit != 0 && n > c.readLimit) n = c.readLimit;
        if (n > c.buffer.size()) n = c.buffer.size();
        for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * sizeof(RawSample), &c.buffer[i], sizeof(RawSample));
        c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(n));
        ++c.transfers;
        return static_cast<std::uint32_t>(n * sizeof(RawSample));
    }
    case IOCTL_GET_STATUS: {
        std::uint32_t bits = (c.laserOn ? 1u : 0u) | (c.sampleEnableBit ? 2u : 0u) | (c.interruptsEnabled ? 4u : 0u) |
                             (c.pollMode ? 8u : 0u) | (CalibrationSetup(c) ? 16u : 0u);
        const std::uint32_t words[7] = {static_cast<std::uint32_t>(c.buffer.size() * sizeof(RawSample)),
                                        bits,
                                        c.threshold,
                                        c.rangeDivider,
                                        c.overflow,
                                        c.l1Overflow,
                                        c.firmwareWord};
        for (int i = 0; i < 7; ++i) Put32(out + 4 * i, words[i]);
        return 28;
    }
    case IOCTL_BENCH_PCI_READ: std::memcpy(out, in.data(), 28); return 28;
    case IOCTL_GET_DPC_READ_TIME:
        std::memcpy(out, in.data(), 24);
        Put32(out + 24, c.transfers);
        return 28;
    default: return 0;
    }
}

}  // namespace

}  // namespace detail

namespace {

// Handles open on the device, whatever their card: a handle bound before a VexaSimReset is
// still open until its owner closes it.
std::atomic<std::uint32_t> openHandles{0};
std::atomic<bool> opensRefused{false};

}  // namespace

void RefuseOpens() { opensRefused = true; }

bool BindCard(Binding *binding, std::uint32_t *error) {
    // One open binds at a time, so that two opens never take the same card.
    static std::mutex bindingMutex;
    std::lock_guard<std::mutex> b(bindingMutex);
    if (opensRefused) {
        *error = kErrorFileNotFound;
        return false;
    }
    for (std::uint32_t k = 0; k < kCardCount; ++k) {
        detail::CardState &c = detail::Card(k);
        std::lock_guard<std::mutex> g(c.m);
        if (c.bound) continue;
        if (!c.present) {
            *error = kErrorFileNotFound;
            return false;
        }
        c.bound = true;
        *binding = {k, c.epoch};
        openHandles.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    *error = kErrorAccessDenied;
    return false;
}

void ReleaseCard(const Binding &binding) {
    detail::CardState &c = detail::Card(binding.card);
    std::lock_guard<std::mutex> g(c.m);
    if (c.epoch == binding.epoch) c.bound = false;
    openHandles.fetch_sub(1, std::memory_order_relaxed);
}

std::uint32_t OpenDeviceCount() { return openHandles.load(std::memory_order_relaxed); }

std::vector<ReceivedRequest> ReceivedRequests() {
    std::lock_guard<std::mutex> g(Log().m);
    return Log().received;
}

std::uint32_t Control(const Binding &binding, std::uint32_t code, const void *in, std::uint32_t inSize, void *out,
                      std::uint32_t outSize, std::uint32_t *returned) {
    if (returned != nullptr) *returned = 0;
    const std::uint32_t card = binding.card;
    const bool badBuffer = (in == nullptr && inSize > 0) || (out == nullptr && outSize > 0);
    // The input is copied first: the output may overwrite it.
    const auto *inBytes = static_cast<const std::uint8_t *>(in);
    std::vector<std::uint8_t> input;
    if (!badBuffer) input.assign(inBytes, inBytes + inSize);

    detail::CardState &c = detail::Card(card);
    std::lock_guard<std::mutex> g(c.m);
    if (c.epoch != binding.epoch) return kErrorDeviceNotConnected;
    detail::AccrueLocked(c);
    detail::RequestLog &log = c.log[code];
    ++log.count;  // every request counts, also one that fails
    log.lastInput = input;
    {
        std::lock_guard<std::mutex> l(Log().m);
        if (Log().received.size() < kReceivedCapacity) {
            const auto kept = static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.size(), kReceivedInputBytes));
            Log().received.push_back(
                {card, code, inSize, std::vector<std::uint8_t>(input.begin(), input.begin() + kept), outSize});
        }
    }
    if (badBuffer) return kErrorInvalidParameter;

    detail::Need need{};
    if (!detail::Known(code, need)) return kErrorInvalidFunction;
    if (inSize < need.in || outSize < need.out) return kErrorInsufficientBuffer;
    auto fault = c.faults.find(code);
    if (fault != c.faults.end()) {
        if (fault->second.after > 0) {
            --fault->second.after;
        } else if (fault->second.times > 0) {
            --fault->second.times;
            return kErrorGenFailure;
        }
    }
    std::uint32_t written = detail::Answer(c, code, input, static_cast<std::uint8_t *>(out), outSize);
    if (returned != nullptr) *returned = written;
    if (c.source) c.source->onRequest(code, input.data(), inSize);
    return 0;
}

}  // namespace vexa::sim
