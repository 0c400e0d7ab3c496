// The simulator's configuration: the JSON file's keys over the defaults, the environment over
// the file, and refusals that name the key and leave the configuration as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "sim/config.h"

namespace {

using vexa::sim::CardConfig;
using vexa::sim::Config;
using vexa::sim::Scene;

Config Parsed(const std::string &text) {
    Config c;
    std::string error;
    EXPECT_TRUE(vexa::sim::ParseConfig(text, c, error)) << error;
    return c;
}

TEST(SimConfig, DefaultsAreFiveCardsInTheRoomWithTheirSensorsOnCom1To5) {
    const Config c = Parsed("{}");
    EXPECT_FALSE(c.virtualClock);
    for (int k = 0; k < 5; ++k) {
        const CardConfig &card = c.cards[k];
        EXPECT_TRUE(card.present);
        EXPECT_EQ(card.port, k + 1);
        EXPECT_EQ(card.scene.kind, Scene::Kind::Room);
        EXPECT_EQ(card.scene.noiseMm, Scene::Room().noiseMm);
        EXPECT_EQ(card.firmwareWord, 1);
        EXPECT_EQ(card.fineCounterPeriod, 800u);
        EXPECT_EQ(card.lookupMismatchMm, 0);
        EXPECT_TRUE(card.replies.empty());
    }
}

TEST(SimConfig, TopLevelKeysSetEveryCardAndACardsEntryItsOwn) {
    const Config c = Parsed(R"({
        "virtual_clock": true, "scene": "wall:2500", "noise_mm": 2,
        "cards": [
            {"scene": "empty"},
            {"present": false, "port": null},
            {"port": 9, "scene": "room", "invalid_share": 0.5, "warning_share": 0.25, "temperature_c": 40,
             "firmware_word": 0, "fine_counter_period": 1200, "lookup_mismatch_mm": -250,
             "replies": {"ID?": "QV7200\r\n"}}
        ]})");
    EXPECT_TRUE(c.virtualClock);
    EXPECT_EQ(c.cards[0].scene.kind, Scene::Kind::Empty);
    EXPECT_EQ(c.cards[0].scene.noiseMm, 2) << "what changes the scene applies after the card's scene";
    EXPECT_FALSE(c.cards[1].present);
    EXPECT_EQ(c.cards[1].port, 0);
    EXPECT_EQ(c.cards[1].scene.kind, Scene::Kind::Wall);
    EXPECT_EQ(c.cards[1].scene.wallDistanceMm, 2500);
    const CardConfig &two = c.cards[2];
    EXPECT_EQ(two.port, 9);
    EXPECT_EQ(two.scene.kind, Scene::Kind::Room);
    EXPECT_EQ(two.scene.invalidShare, 0.5);
    EXPECT_EQ(two.scene.warningShare, 0.25);
    EXPECT_EQ(two.scene.temperatureC, 40);
    EXPECT_EQ(two.firmwareWord, 0);
    EXPECT_EQ(two.fineCounterPeriod, 1200u);
    EXPECT_EQ(two.lookupMismatchMm, -250);
    EXPECT_EQ(two.replies.at("ID?"), "QV7200\r\n");
    EXPECT_EQ(c.cards[4].scene.wallDistanceMm, 2500) << "cards without an entry take the top level";
    EXPECT_EQ(c.cards[4].port, 5);
}

TEST(SimConfig, RefusalsNameTheKeyAndChangeNothing) {
    const struct {
        const char *text;
        const char *named;
    } cases[] = {
        {"not json", "not a JSON text"},
        {"[1]", "not a JSON object"},
        {R"({"sceen": "room"})", "unknown key sceen"},
        {R"({"cards": [{}, {"nosie_mm": 1}]})", "unknown key cards[1].nosie_mm"},
        {R"({"port": 3})", "unknown key port"},  // a port belongs to one card
        {R"({"scene": "wall:0"})", "scene"},
        {R"({"scene": "wall:3m"})", "scene"},
        {R"({"scene": 3})", "scene"},
        {R"({"noise_mm": -1})", "noise_mm is out of range"},
        {R"({"invalid_share": "a lot"})", "invalid_share is not a number"},
        {R"({"virtual_clock": 1})", "virtual_clock"},
        {R"({"cards": [{"present": "no"}]})", "cards[0].present"},
        {R"({"cards": [{"port": 1.5}]})", "cards[0].port is not a whole number"},
        {R"({"cards": [{"port": 256}]})", "cards[0].port is out of range"},
        {R"({"firmware_word": 65536})", "firmware_word"},
        {R"({"fine_counter_period": 8192})", "fine_counter_period"},
        {R"({"cards": [{}, {}, {}, {}, {}, {}]})", "at most 5"},
        {R"({"cards": [3]})", "cards[0] is not an object"},
        {R"({"replies": {"": "x"}})", "replies"},
        {R"({"replies": {"0123456789012345678901234567890123": "x"}})", "replies"},
        {R"({"replies": {"ID?": 3}})", "replies.ID? is not a string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Config config;
        config.cards[3].port = 17;
        std::string error;
        EXPECT_FALSE(vexa::sim::ParseConfig(c.text, config, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(config.cards[3].port, 17);
    }
}

// A getenv over a table.
std::map<std::string, std::string> gEnvironment;
const char *TableEnv(const char *name) {
    auto it = gEnvironment.find(name);
    return it == gEnvironment.end() ? nullptr : it->second.c_str();
}

TEST(SimConfig, TheEnvironmentSetsSceneClockAndCards) {
    gEnvironment = {{"VEXA_SIM_SCENE", "wall:1800"}, {"VEXA_SIM_VIRTUAL_CLOCK", "1"}, {"VEXA_SIM_CARDS", "2"}};
    Config c;
    std::string error;
    ASSERT_TRUE(vexa::sim::ApplyEnvironment(TableEnv, c, error)) << error;
    EXPECT_TRUE(c.virtualClock);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c.cards[k].scene.kind, Scene::Kind::Wall);
        EXPECT_EQ(c.cards[k].scene.wallDistanceMm, 1800);
        EXPECT_EQ(c.cards[k].present, k < 2);
    }
    for (const auto &[name, value] : std::map<std::string, std::string>{{"VEXA_SIM_SCENE", "wall"},
                                                                        {"VEXA_SIM_VIRTUAL_CLOCK", "yes"},
                                                                        {"VEXA_SIM_CARDS", "6"},
                                                                        {"VEXA_SIM_CARDS", "12"}}) {
        SCOPED_TRACE(name + "=" + value);
        gEnvironment = {{name, value}};
        Config unchanged;
        EXPECT_FALSE(vexa::sim::ApplyEnvironment(TableEnv, unchanged, error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_TRUE(unchanged.cards[4].present);
    }
}

TEST(SimConfig, TheFileIsReadAndTheEnvironmentGoesOverIt) {
    const std::string path = testing::TempDir() + "vexa_sim_config_test.json";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"scene": "empty", "cards": [{"port": 7}]})", f);
    std::fclose(f);
    gEnvironment = {{"VEXA_SIM_CONFIG", path}, {"VEXA_SIM_CARDS", "4"}};
    Config c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 7);
    EXPECT_EQ(c.cards[2].scene.kind, Scene::Kind::Empty);
    EXPECT_FALSE(c.cards[4].present);
    // A file that cannot be read, or a bad environment, leaves the defaults whole.
    gEnvironment = {{"VEXA_SIM_CONFIG", path + ".missing"}};
    c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 1);
    gEnvironment = {{"VEXA_SIM_CONFIG", path}, {"VEXA_SIM_CARDS", "x"}};
    c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 1);
    EXPECT_EQ(c.cards[0].scene.kind, Scene::Kind::Room);
    std::remove(path.c_str());
}

}  // namespace
