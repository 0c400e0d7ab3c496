// A fresh card for each test and every slot closed afterwards, on the build's device. Without
// a device (the test driver not started) the tests are skipped, unless VEXA_REQUIRE_CARD_DEVICE
// is set, as in CI's driver run, where they fail instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "card/card_device.h"
#include "vexa.h"

namespace vexa::test {

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Device().available()) {
            const char *required = std::getenv("VEXA_REQUIRE_CARD_DEVICE");
            if (required != nullptr && *required != '\0' && *required != '0') {
                FAIL() << "no " << Device().name() << " behind \\\\.\\QV7200";
            }
            GTEST_SKIP() << "no " << Device().name() << " behind \\\\.\\QV7200 (see tests/driver/README.md)";
        }
        VexaDllInit();
        ASSERT_TRUE(Device().reset());
        opensBefore_ = Device().openCount();
        ready_ = true;
    }
    void TearDown() override {
        if (!ready_) return;
        for (uint32_t i = 0; i < 5; ++i) VexaClose(i);
        EXPECT_EQ(Device().openCount(), opensBefore_) << "a device handle was left open";
        Device().setReadLimit(0);
    }
    // Opens a card expected to open; returns its index.
    uint32_t OpenCard(int32_t number = 0) {
        const int32_t index = VexaOpen(number, nullptr);
        EXPECT_GE(index, 0);
        return static_cast<uint32_t>(index);
    }
    static uint16_t Register(uint16_t reg) { return Device().registerValue(reg).value_or(0xFFFF); }
    // The requests since the last call (or reset), dropped from the log's view.
    std::vector<LoggedRequest> NewRequests() {
        std::vector<LoggedRequest> all = Device().log();
        std::vector<LoggedRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                         all.end());
        seen_ = all.size();
        return fresh;
    }
    // Checks a pause on a virtual clock; a real clock (the driver) is not timed.
    static void ExpectPaused(std::uint64_t since, std::uint64_t ms) {
        if (auto now = Device().pausedMs()) {
            EXPECT_EQ(*now - since, ms);
        }
    }
    static std::uint64_t Paused() { return Device().pausedMs().value_or(0); }

    std::uint32_t opensBefore_ = 0;
    std::size_t seen_ = 0;
    bool ready_ = false;
};

// A card open on a fresh card, with the log's view starting after the open.
class OpenCardTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        card = OpenCard();
        NewRequests();
    }
    uint32_t card = 0;
};

}  // namespace vexa::test
