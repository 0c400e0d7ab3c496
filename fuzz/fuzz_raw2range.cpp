// VexaRaw2Range on any cal value, flag and raw sample: no crash, no undefined behaviour (a
// non-finite or out-of-range double must never reach the integer conversion), and the record
// carries the sample's bytes 3, 2, 1 in its bytes 4, 5, 6 and leaves byte 7 alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexa.h"

namespace {

// Reads the input as cal value (4 bytes), flag (4 bytes) and one sample (16 bytes); a short input
// is padded with zeros.
struct Input {
    int32_t calValue = 0;
    int32_t flag = 0;
    RawSample sample{};
};

Input Decode(const std::uint8_t *data, std::size_t size) {
    std::uint8_t bytes[sizeof(int32_t) * 2 + sizeof(RawSample)] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    Input in;
    std::memcpy(&in.calValue, bytes, 4);
    std::memcpy(&in.flag, bytes + 4, 4);
    std::memcpy(&in.sample, bytes + 8, sizeof(RawSample));
    return in;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Input in = Decode(data, size);
    RangeRecord record;
    std::memset(&record, 0x5A, sizeof record);
    Require(VexaRaw2Range(in.calValue, &in.sample, &record, in.flag) == 1);
    Require(record.rowSelector == in.sample.rowSelector);
    Require(record.signal == in.sample.signal);
    Require(record.temperatureByte == in.sample.temperatureByte);
    Require(record.reserved == 0x5A);

    // The same conversion again gives the same range: nothing depends on earlier calls.
    RangeRecord again;
    std::memset(&again, 0, sizeof again);
    Require(VexaRaw2Range(in.calValue, &in.sample, &again, in.flag) == 1);
    Require(again.range == record.range);
    return 0;
}
