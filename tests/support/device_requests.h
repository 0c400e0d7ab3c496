// Requests that a test makes of the card's device directly, below the library's operations,
// each checked as it is made. Both the card suite and the simulated card's own tests use them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/requests.h"
#include "host/host.h"
#include "vexa.h"

namespace vexa::test {

// The byte count that IOCTL_DATA_AVAILABLE reports.
inline std::uint32_t BytesWaiting(host::Handle device) {
    std::uint32_t n = 0xFFFFFFFF;
    EXPECT_EQ(Request(device, IOCTL_DATA_AVAILABLE, &n, 4, &n, 4), 1);
    return n;
}

// One IOCTL_READ_SAMPLES into room for `records` records and `extraBytes` more bytes; returns
// the whole records delivered (a byte count that is no multiple of 16 fails the test).
inline std::vector<RawSample> ReadRecords(host::Handle device, std::uint32_t records, std::uint32_t extraBytes = 0) {
    std::vector<RawSample> buf(records + 1);
    std::uint32_t got = 0;
    EXPECT_EQ(Request(device, IOCTL_READ_SAMPLES, nullptr, 0, buf.data(), records * 16 + extraBytes, &got), 1);
    EXPECT_EQ(got % 16, 0u);
    buf.resize(got / 16);
    return buf;
}

}  // namespace vexa::test
