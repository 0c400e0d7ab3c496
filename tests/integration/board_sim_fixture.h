// A fresh simulated card on a virtual clock for each test, and every slot closed afterwards,
// so that no test sees another's card, lock or clock.
#pragma once

#include <gtest/gtest.h>

#include "vexa.h"
#include "vexa_sim.h"

namespace vexa::test {

class SimCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        VexaDllInit();
        VexaSimReset();
        VexaSimUseVirtualClock(1);
        opensBefore_ = VexaSimDeviceOpenCount();
    }
    void TearDown() override {
        for (uint32_t i = 0; i < 5; ++i) VexaClose(i);
        EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_) << "a device handle was left open";
        VexaSimReset();
    }
    // Opens a card expected to open; returns its index.
    uint32_t OpenCard(int32_t number = 0) {
        int32_t index = VexaOpen(number, nullptr);
        EXPECT_GE(index, 0);
        return static_cast<uint32_t>(index);
    }
    unsigned opensBefore_ = 0;
};

}  // namespace vexa::test
