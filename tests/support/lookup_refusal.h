// The check shared by the backends' tests of what a lookup path may name: a load that is
// refused must be refused at once, never wait for input with the card's lock held.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "range/lookup.h"

namespace vexa::test {

// Loads path on a thread of its own. A load still running after a generous while is a load that
// waits for input: unblock() then lets it end, and the case fails.
inline void ExpectRefusedAtOnce(const char *what, const std::string &path, const std::function<void()> &unblock) {
    auto load = std::async(std::launch::async, [&] { return LoadLookupFile(path.c_str()); });
    const bool ended = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) unblock();
    EXPECT_TRUE(ended) << what << ": the load waited for input";
    const LookupLoad loaded = load.get();
    EXPECT_EQ(loaded.result, 0) << what;
    EXPECT_EQ(loaded.sampleRateOffset, 0.0) << what;
}

}  // namespace vexa::test
