// Shared set-up of the serial unit tests: a scripted line behind COM3 and a caller's port
// record filled with a pattern, so that every byte the library writes (or must not write) shows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/scripted_serial.h"
#include "vexa.h"

namespace vexa::test {

constexpr std::uint8_t kPattern = 0xA5;

template <typename T>
T At(const PortRecord &r, std::size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t *>(&r) + offset, sizeof v);
    return v;
}

class SerialTest : public ::testing::Test {
protected:
    SerialTest() { std::memset(&record, kPattern, sizeof record); }
    void TearDown() override { EXPECT_EQ(host.overlappedReuse(), 0u) << "a read reused a pending block"; }

    // Opens COM3 at 9600 and forgets the events of the open.
    void OpenPort() {
        ASSERT_NE(VexaOpenPort(&record, 9600, 3), 0);
        host.clearEvents();
    }
    std::vector<std::string> Trace(bool skipPolls = false) const { return SerialTrace(host, skipPolls); }
    unsigned Pauses(std::uint32_t ms) const {
        unsigned n = 0;
        for (std::uint32_t p : host.pauses()) n += p == ms ? 1 : 0;
        return n;
    }

    ScriptedSerial host;
    HostInstall use{host};
    PortRecord record;
};

}  // namespace vexa::test
