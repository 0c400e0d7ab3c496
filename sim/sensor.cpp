#include "sim/sensor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// Queues bytes behind those due no later, so that the queue stays in the order of its times.
void QueueLocked(ScannerState &s, std::string bytes, std::uint64_t atMs) {
    if (bytes.empty()) return;
    auto at = s.outgoing.end();
    while (at != s.outgoing.begin() && std::prev(at)->atMs > atMs) --at;
    s.outgoing.insert(at, {atMs, std::move(bytes)});
}

// Moves the bytes due by nowMs to those arrived.
void ArriveLocked(ScannerState &s, std::uint64_t nowMs) {
    while (!s.outgoing.empty() && s.outgoing.front().atMs <= nowMs) {
        s.arrived += s.outgoing.front().bytes;
        s.outgoing.pop_front();
    }
}

void TakeLine(ScannerState &s, std::string line, std::uint64_t nowMs) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto reply = s.replies.find(line); reply != s.replies.end()) QueueLocked(s, reply->second, nowMs);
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

void SensorReceive(const void *data, std::size_t size, std::uint32_t card) {
    if (data == nullptr || size == 0) return;
    std::uint64_t now = NowMs();
    ScannerState &s = Scanner(card);
    std::lock_guard<std::mutex> g(s.m);
    const char *bytes = static_cast<const char *>(data);
    s.received.append(bytes, size);
    for (std::size_t i = 0; i < size; ++i) TakeByte(s, bytes[i], now);
}

void SensorSend(std::uint32_t card, std::string bytes, std::uint64_t afterMs) {
    std::uint64_t now = NowMs();
    ScannerState &s = Scanner(card);
    std::lock_guard<std::mutex> g(s.m);
    QueueLocked(s, std::move(bytes), now + afterMs);
}

}  // namespace vexa::sim

namespace vexa::sim {

namespace {

// A card's sensor as a serial device: it takes every byte at once, sends what was queued on its
// side as its time comes, runs at any line settings the host applies and does not look at DTR.
class SensorDevice : public host::CommDevice {
public:
    explicit SensorDevice(std::uint32_t card) : card_(card) {}
    std::size_t write(const std::uint8_t *data, std::size_t size, std::uint32_t) override {
        SensorReceive(data, size, card_);
        return size;
    }
    std::size_t queued() override {
        std::uint64_t now = NowMs();
        ScannerState &s = Scanner(card_);
        std::lock_guard<std::mutex> g(s.m);
        ArriveLocked(s, now);
        return s.arrived.size();
    }
    std::size_t read(std::uint8_t *buffer, std::size_t size) override {
        std::uint64_t now = NowMs();
        ScannerState &s = Scanner(card_);
        std::lock_guard<std::mutex> g(s.m);
        ArriveLocked(s, now);
        const std::size_t n = std::min(size, s.arrived.size());
        if (n > 0) {
            std::copy_n(s.arrived.data(), n, buffer);
            s.arrived.erase(0, n);
        }
        return n;
    }
    void purge(bool input, bool) override {
        if (!input) return;  // the sensor takes every byte at once: no output waits
        std::uint64_t now = NowMs();
        ScannerState &s = Scanner(card_);
        std::lock_guard<std::mutex> g(s.m);
        ArriveLocked(s, now);
        s.arrived.clear();
    }
    bool setLineSettings(const VexaDCB &) override { return true; }
    bool setDtr(bool) override { return true; }

private:
    std::uint32_t card_;
};

std::mutex &PortsMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

bool RegisterSensorPort(std::uint32_t card, int number) {
    if (number < 0 || card >= kCardCount) return false;
    // Serialised, so that the COM numbers of the cards' sensors and the registry agree.
    std::lock_guard<std::mutex> ports(PortsMutex());
    int old = 0;
    {
        ScannerState &s = Scanner(card);
        std::lock_guard<std::mutex> g(s.m);
        old = s.comPort;
        s.comPort = number;
    }
    if (old != 0 && old != number) host::UnregisterComDevice(old);
    if (number == 0) return true;
    for (std::uint32_t k = 0; k < kCardCount; ++k) {
        if (k == card) continue;
        ScannerState &s = Scanner(k);
        std::lock_guard<std::mutex> g(s.m);
        if (s.comPort == number) s.comPort = 0;
    }
    host::RegisterComDevice(number, std::make_shared<SensorDevice>(card));
    return true;
}

int SensorCardOfPort(int number) {
    if (number < 1) return -1;
    std::lock_guard<std::mutex> ports(PortsMutex());
    for (std::uint32_t k = 0; k < kCardCount; ++k) {
        ScannerState &s = Scanner(k);
        std::lock_guard<std::mutex> g(s.m);
        if (s.comPort == number) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace vexa::sim
