// Every export that takes a card index, called with valid other arguments, and the out values
// each may write: the one table of the sweeps over every card operation. Tests call them with
// indices that name no open card and check that nothing was sent and no out value written, and
// make each request of the single controls fail in turn.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "vexa.h"

namespace vexa::test {

inline bool AllBytes(const void *p, std::size_t n, uint8_t value) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != value) return false;
    }
    return true;
}

// Out values and buffers of every export, each filled with 0xA5 bytes that a failed call must
// leave as they are. Checked member by member: the padding between them is not.
struct Outs {
    uint32_t records;
    int32_t flag, model, count, cal, code, period;
    uint16_t word;
    uint32_t block[7];
    RawSample samples[4];
    ProcessedSample results[2];
    RangeRecord range;
    char text[16];

    Outs() { Fill(); }
    void Fill() {
        for (void *p : Members()) std::memset(p, 0xA5, Size(p));
    }
    bool Untouched() const {
        for (const void *p : const_cast<Outs *>(this)->Members()) {
            if (!AllBytes(p, Size(p), 0xA5)) return false;
        }
        return true;
    }

private:
    std::vector<void *> Members() {
        return {&records, &flag, &model, &count, &cal, &code, &period, &word, block, samples, results, &range, text};
    }
    std::size_t Size(const void *p) const {
        if (p == block) return sizeof block;
        if (p == samples) return sizeof samples;
        if (p == results) return sizeof results;
        if (p == &range) return sizeof range;
        if (p == text) return sizeof text;
        if (p == &word) return sizeof word;
        return sizeof(int32_t);
    }
};

// A sample any conversion accepts (coarse count 152, fine 0).
inline RawSample AnySample() {
    RawSample s{};
    s.timeWord = 152u << 13;
    return s;
}

// port and lookup serve VexaSetSamplePeriod and VexaLoadCalibrationData.
using CardCall = std::function<int32_t(uint32_t card, Outs &o)>;
struct CardOp {
    const char *name;
    CardCall call;
    // A single control: on an open card it succeeds with 1, and any of its requests failing makes
    // it fail with 0, writing no out value.
    bool control = false;
};

inline std::vector<CardOp> CardOperations(PortRecord *port = nullptr, const char *lookup = nullptr) {
    return {
        {"Close", [](uint32_t c, Outs &) { return VexaClose(c); }},
        {"ResetBoard", [](uint32_t c, Outs &) { return VexaResetBoard(c); }, true},
        {"GetFPGAVersion", [](uint32_t c, Outs &o) { return VexaGetFPGAVersion(c, &o.word); }, true},
        {"GetCardModel", [](uint32_t c, Outs &o) { return VexaGetCardModel(c, &o.model); }, true},
        {"LaserOn", [](uint32_t c, Outs &) { return VexaLaserOn(c); }, true},
        {"LaserOff", [](uint32_t c, Outs &) { return VexaLaserOff(c); }, true},
        {"SamplingEnable", [](uint32_t c, Outs &) { return VexaSamplingEnable(c); }, true},
        {"SamplingDisable", [](uint32_t c, Outs &) { return VexaSamplingDisable(c); }, true},
        {"SetSampleEnBit", [](uint32_t c, Outs &) { return VexaSetSampleEnBit(c); }, true},
        {"EnableInterrupts", [](uint32_t c, Outs &) { return VexaEnableInterrupts(c); }, true},
        {"DisableInterrupts", [](uint32_t c, Outs &) { return VexaDisableInterrupts(c); }, true},
        {"SetPollMode", [](uint32_t c, Outs &) { return VexaSetPollMode(c, 1); }, true},
        {"ClearOverflow", [](uint32_t c, Outs &) { return VexaClearOverflow(c); }, true},
        {"ClearL1OverflowFlag", [](uint32_t c, Outs &) { return VexaClearL1OverflowFlag(c); }, true},
        {"ClearSampleBuffer", [](uint32_t c, Outs &) { return VexaClearSampleBuffer(c); }, true},
        {"DataAvailable", [](uint32_t c, Outs &o) { return VexaDataAvailable(c, &o.records); }, true},
        {"GetOverflowStatus", [](uint32_t c, Outs &o) { return VexaGetOverflowStatus(c, &o.flag); }, true},
        {"SetMotorPower", [](uint32_t c, Outs &) { return VexaSetMotorPower(c, 1, 10); }, true},
        {"ClearEncoder", [](uint32_t c, Outs &) { return VexaClearEncoder(c, 3, 0); }, true},
        {"CalibrateEncoder", [](uint32_t c, Outs &) { return VexaCalibrateEncoder(c, 1, 5, 100); }},
        {"SetSampleDiv", [](uint32_t c, Outs &) { return VexaSetSampleDiv(c, 100); }, true},
        {"SetRangeDiv", [](uint32_t c, Outs &) { return VexaSetRangeDiv(c, 100); }, true},
        {"ReadWord", [](uint32_t c, Outs &o) { return VexaReadWord(c, 1, &o.word); }, true},
        {"WriteWord", [](uint32_t c, Outs &) { return VexaWriteWord(c, 1, 2); }, true},
        {"BenchPciRead", [](uint32_t c, Outs &o) { return VexaBenchPciRead(c, 1, 2, 3, 4, 5, 6, 7, o.block); }, true},
        {"GetDpcReadTime", [](uint32_t c, Outs &o) { return VexaGetDpcReadTime(c, o.block); }, true},
        {"GetBufferedSamples",
         [](uint32_t c, Outs &o) { return VexaGetBufferedSamples(c, o.samples, 4, &o.count, VEXA_WAIT_FOR_ALL); }},
        {"SamplingModeInit", [](uint32_t c, Outs &) { return VexaSamplingModeInit(c); }},
        {"Calibrate", [](uint32_t c, Outs &) { return VexaCalibrate(c); }},
        {"GetCalValue", [](uint32_t c, Outs &o) { return VexaGetCalValue(c, &o.cal); }},
        {"SetCalValue", [](uint32_t c, Outs &) { return VexaSetCalValue(c, 1); }},
        {"SetSamplePeriod", [port](uint32_t c, Outs &) { return VexaSetSamplePeriod(c, port, 650, 1000); }},
        {"GetResolution", [](uint32_t c, Outs &o) { return VexaGetResolution(c, 1000, 650, &o.code); }},
        {"GetMinSamplePeriod", [](uint32_t c, Outs &o) { return VexaGetMinSamplePeriod(c, &o.period); }},
        {"ProcessSamples",
         [](uint32_t c, Outs &o) {
             const RawSample in[2] = {AnySample(), AnySample()};
             return VexaProcessSamples(c, in, o.results, 2);
         }},
        {"LoadCalibrationData", [lookup](uint32_t c, Outs &) { return VexaLoadCalibrationData(c, lookup); }},
    };
}

}  // namespace vexa::test
