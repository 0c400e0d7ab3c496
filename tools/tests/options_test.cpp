// vexa-scan's command line at the edges its help states: each limit's last value taken and
// first refused, and what --force lets through.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::scan {
namespace {

bool Parses(std::vector<std::string> args, Options &o, std::string &error) {
    args.insert(args.begin(), "vexa-scan");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(Options, EachLimitTakesItsLastValueAndRefusesTheFirstBeyond) {
    const struct {
        std::vector<std::string> args;
        bool taken;
        const char *words;  // in the refusal
    } cases[] = {
        {{"--motor1", "0"}, true, ""},
        {{"--motor1", "255"}, true, ""},
        {{"--motor1", "256"}, false, "bad value '256' for --motor1: a power from 0 to 255"},
        {{"--motor2", "255"}, true, ""},
        {{"--motor2", "256"}, false, "bad value '256' for --motor2"},
        {{"--motor2", "-1"}, false, "bad value '-1' for --motor2"},
        {{"--cal-value", "600"}, true, ""},
        {{"--cal-value", "1000"}, true, ""},
        {{"--cal-value", "599"}, false, "cal value 599 lies outside 600 to 1000"},
        {{"--cal-value", "1001"}, false, "cal value 1001 lies outside 600 to 1000"},
        {{"--cal-value", "1001", "--force"}, true, ""},
        {{"--force", "--cal-value", "599"}, true, ""},
        {{"--com", "1"}, true, ""},
        {{"--com", "99999999"}, true, ""},
        {{"--com", "0"}, false, "bad value '0' for --com"},
        {{"--com", "100000000"}, false, "bad value '100000000' for --com"},
        {{"--period", "1"}, true, ""},
        {{"--period", "4294967295"}, true, ""},  // the card's range is the card's to check
        {{"--period", "0"}, false, "bad value '0' for --period"},
        {{"--period", "4294967296"}, false, "bad value '4294967296' for --period"},
        {{"--samples", "1"}, true, ""},
        {{"--samples", "0"}, false, "bad value '0' for --samples"},
        {{"--duration", "1e6"}, true, ""},
        {{"--duration", "1000000.0001"}, false, "bad value '1000000.0001' for --duration"},
        {{"--duration", "0"}, false, "bad value '0' for --duration"},
        {{"--duration", "1e6", "--period", "1"}, true, ""},  // 10^12 samples, the most it takes
        {{"--baud", "1"}, true, ""},
        {{"--baud", "0"}, false, "bad value '0' for --baud"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Options o;
        std::string error;
        EXPECT_EQ(Parses(c.args, o, error), c.taken) << error;
        if (!c.taken) {
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
        }
    }
    Options o;
    std::string error;
    ASSERT_TRUE(Parses({"--motor1", "255", "--motor2", "0", "--cal-value", "1000"}, o, error)) << error;
    EXPECT_EQ(o.motor1, 255u);
    EXPECT_EQ(o.motor2, 0u);
    EXPECT_TRUE(o.calValueGiven);
    EXPECT_EQ(o.calValue, 1000);
}

}  // namespace
}  // namespace vexa::scan
