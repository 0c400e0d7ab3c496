#include "sim/sensor.h"

#include <cstring>
#include <memory>
#include <string>

#include "host/comm_device.h"
#include "sim/card.h"
#include "sim/generator.h"

namespace vexa::sim {

namespace {

constexpr char kDataMode[] = "DA1T2X3";
constexpr std::size_t kDataModeLength = sizeof kDataMode - 1;
constexpr std::size_t kLongestCommand = 32;

// A decimal number with an optional sign filling the whole text, within [lo, hi].
bool ParseNumber(const std::string &text, long long lo, long long hi, long long &value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > 99'999'999'999LL) return false;
    }
    v = negative ? -v : v;
    if (v < lo || v > hi) return false;
    value = v;
    return true;
}

void TakeLine(ScannerState &s, std::string line, std::uint64_t nowMs) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2) return;
    long long v;
    if (line[0] == 'S' && ParseNumber(line.substr(1), 1, 9'999'999, v)) {
        s.sensor.periodUs = static_cast<std::uint32_t>(v);
        s.periodPending = true;
        s.pendingPeriodUs = s.sensor.periodUs;
        s.pendingAtMs = nowMs;
        ++s.sensor.commands;
    } else if (line[0] == 'F' && ParseNumber(line.substr(1), INT32_MIN, INT32_MAX, v)) {
        s.sensor.fValue = static_cast<std::int32_t>(v);
        ++s.sensor.commands;
    }
}

void TakeByte(ScannerState &s, char c, std::uint64_t nowMs) {
    if (c == '\n') {
        TakeLine(s, s.partial, nowMs);
        s.partial.clear();
        return;
    }
    s.partial += c;
    if (s.partial.size() <= kDataModeLength && std::strncmp(s.partial.c_str(), kDataMode, s.partial.size()) == 0) {
        if (s.partial.size() == kDataModeLength) {
            s.sensor.dataMode = true;
            ++s.sensor.commands;
            s.partial.clear();
        }
        return;
    }
    // Not the data-mode command: a line that ends at LF; an overlong one is noise.
    if (s.partial.size() > kLongestCommand) s.partial = "#";
}

}  // namespace

void SensorReceive(const void *data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    std::uint64_t now = NowMs();
    ScannerState &s = Scanner();
    std::lock_guard<std::mutex> g(s.m);
    const char *bytes = static_cast<const char *>(data);
    s.received.append(bytes, size);
    for (std::size_t i = 0; i < size; ++i) TakeByte(s, bytes[i], now);
}

}  // namespace vexa::sim

namespace vexa::sim {

namespace {

// The sensor as a serial device: it takes every byte at once, sends nothing back, runs at any
// line settings the host applies and does not look at DTR.
class SensorDevice final : public host::ListeningDevice {
public:
    void take(const std::uint8_t *data, std::size_t size) override { SensorReceive(data, size); }
};

}  // namespace

bool RegisterSensorPort(int number) {
    if (number < 1) return false;
    host::RegisterComDevice(number, std::make_shared<SensorDevice>());
    return true;
}

}  // namespace vexa::sim
