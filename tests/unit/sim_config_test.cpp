// The simulator's configuration: the JSON file's keys over the defaults, the environment over
// the file, and refusals that name the key and leave the configuration as it was.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "sim/config.h"
#include "sim/response.h"

namespace {

using vexa::sim::CardConfig;
using vexa::sim::Config;
using vexa::sim::Scene;

// For texts that must be accepted. A refusal is reported with EXPECT, not ASSERT, because ASSERT's
// early return works only in a void function; the caller then goes on with whatever `c` holds, so
// its own checks may fail as well.
Config Parsed(const std::string &text) {
    Config c;
    std::string error;
    EXPECT_TRUE(vexa::sim::ParseConfig(text, c, error)) << error;
    return c;
}

TEST(SimConfig, DefaultsAreFiveCardsInTheRoomWithTheirSensorsOnCom1To5) {
    // An empty object sets no key, so the checks below see the defaults that Config itself starts
    // with.
    const Config c = Parsed("{}");
    EXPECT_FALSE(c.virtualClock);
    for (int k = 0; k < 5; ++k) {
        const CardConfig &card = c.cards[k];
        EXPECT_TRUE(card.present);
        // Cards are counted from 0 and ports from 1: card 0 has port 1 and card 4 has port 5. Port
        // 0 is kept for a card without one.
        EXPECT_EQ(card.port, k + 1);
        EXPECT_EQ(card.scene.kind, Scene::Kind::Room);
        // Compared with the room's own noise rather than a number, so a change to the room's
        // default needs no change here.
        EXPECT_EQ(card.scene.noiseMm, Scene::Room().noiseMm);
        EXPECT_EQ(card.firmwareWord, 1);
        EXPECT_EQ(card.fineCounterPeriod, 800u);
        EXPECT_EQ(card.lookupMismatchMm, 0);
        EXPECT_TRUE(card.replies.empty());
    }
}

TEST(SimConfig, TopLevelKeysSetEveryCardAndACardsEntryItsOwn) {
    // Three entries for five cards: card 0 changes only its scene, card 1 gives up its port, card
    // 2 sets many keys of its own, and cards 3 and 4 have no entry and show what the top level
    // alone gives.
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
    // The order of application shows here: the card's "empty" replaces the top level's wall, and
    // the top level's noise of 2 is still in force afterwards. Were the scene put in last, its own
    // noise would come with it.
    EXPECT_EQ(c.cards[0].scene.noiseMm, 2) << "what changes the scene applies after the card's scene";
    EXPECT_FALSE(c.cards[1].present);
    // A null port is read as 0, no port. The card is also absent, yet it still takes the top
    // level's wall in the next lines: absence does not stop the other keys.
    EXPECT_EQ(c.cards[1].port, 0);
    EXPECT_EQ(c.cards[1].scene.kind, Scene::Kind::Wall);
    EXPECT_EQ(c.cards[1].scene.wallDistanceMm, 2500);
    const CardConfig &two = c.cards[2];
    // Port 9 lies outside the default ports 1 to 5, so it cannot clash with a card that keeps its
    // default.
    EXPECT_EQ(two.port, 9);
    EXPECT_EQ(two.scene.kind, Scene::Kind::Room);
    // 0.5 and 0.25 are exact in binary, so plain equality holds without a tolerance.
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
        // `named` need only occur somewhere in the error. Some rows give the whole reason, others
        // just the key, which leaves the rest of the wording free to change.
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
        // A wall's distance is plain decimal millimetres within the wall's distances.
        {R"({"scene": "wall:0x7d0"})", "scene is not"},
        {R"({"scene": "wall: 2000"})", "scene is not"},
        {R"({"scene": "wall:1e-300"})", "scene is not"},
        {R"({"scene": "wall:2e3"})", "scene is not"},
        {R"({"scene": "wall:+2000"})", "scene is not"},
        {R"({"scene": "wall:2000."})", "scene is not"},
        {R"({"scene": "wall:.5"})", "scene is not"},
        {R"({"scene": "wall:0.000"})", "scene is not"},
        {R"({"scene": "wall:1000000000.5"})", "scene is not"},
        {R"({"scene": "wall:inf"})", "scene is not"},
        {R"({"cards": [{"scene": "wall:2000 "}]})", "cards[0].scene is not"},
        // Duplicate keys, at any level, named with their path.
        {R"({"scene": "room", "scene": "empty"})", "scene is given twice"},
        {R"({"cards": [{}, {"port": 7, "port": 8}]})", "cards[1].port is given twice"},
        {R"({"replies": {"ID?": "a", "ID?": "b"}})", "replies.ID? is given twice"},
        // Firmware words of the card models the library knows.
        {R"({"firmware_word": 2})", "firmware_word is out of range (0 to 1)"},
        {R"({"cards": [{"firmware_word": -1}]})", "cards[0].firmware_word is out of range"},
        // Two sensors on one COM number: a card's port and another card's default, or two ports.
        {R"({"cards": [{"port": 3}]})", "cards[0].port and cards[2].port are both COM3"},
        {R"({"cards": [{}, {"port": 9}, {}, {"port": 9}]})", "cards[1].port and cards[3].port are both COM9"},
        {R"({"scene": 3})", "scene"},
        {R"({"noise_mm": -1})", "noise_mm is out of range"},
        {R"({"invalid_share": "a lot"})", "invalid_share is not a number"},
        {R"({"virtual_clock": 1})", "virtual_clock"},
        {R"({"cards": [{"present": "no"}]})", "cards[0].present"},
        {R"({"cards": [{"port": 1.5}]})", "cards[0].port is not a whole number"},
        {R"({"cards": [{"port": 256}]})", "cards[0].port is out of range"},
        {R"({"firmware_word": 65536})", "firmware_word"},
        {"{\"scene\": \"room\"}\n\x01", "not a JSON text"},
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
        // A marker that neither the defaults (4 for this card) nor any text above would put there.
        // A parser that reset the configuration first, or stored values before finding the error,
        // would lose it: the row with port 9 on cards 1 and 3 would leave 9 here.
        config.cards[3].port = 17;
        std::string error;
        EXPECT_FALSE(vexa::sim::ParseConfig(c.text, config, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(config.cards[3].port, 17);
    }
}

// A member {"x": ...} holding `depth` lists within one another (the whole text: depth + 1 levels).
std::string Nested(int depth) { return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

TEST(SimConfig, TheTextsLimitsAreCheckedWhileParsingOnBothSidesOfTheirEdge) {
    const struct {
        // A std::string, not a C string: two rows hold a NUL byte inside the text and give their
        // length (21 and 18), since a C string would end at the NUL. The positions in their
        // messages count from 0: in the first, "{}" fills bytes 0 and 1 and the NUL is byte 2.
        std::string text;
        const char *refusal;  // null: accepted
    } cases[] = {
        {Nested(63), "unknown key x"},  // 64 levels with the top-level object: parsed, then judged
        {Nested(64), "x holds objects and lists nested deeper than 64"},
        {Nested(100000), "x holds objects and lists nested deeper than 64"},  // no recursion meets it
        {"{\"cards\": [" + std::string(70, '[') + std::string(70, ']') + "]}",
         "cards holds objects and lists nested deeper than 64"},
        // The longest text, padded with blanks, and one byte more.
        {"{}" + std::string(vexa::sim::kConfigMaxBytes - 2, ' '), nullptr},
        {"{}" + std::string(vexa::sim::kConfigMaxBytes - 1, ' '), "longer than 1048576 bytes"},
        {std::string("{}\0{\"scene\": \"empty\"}", 21), "NUL byte at byte 2"},
        {std::string("{\"scene\": \"room\0\"}", 18), "NUL byte at byte 15"},
        // The edges of a wall's distance.
        {R"({"scene": "wall:1000000000"})", nullptr},
        {R"({"scene": "wall:1000000000.1"})", "scene is not"},
        {R"({"scene": "wall:0.001"})", nullptr},
        {R"({"scene": "wall:0"})", "scene is not"},
        {R"({"firmware_word": 0})", nullptr},
        {R"({"firmware_word": 1})", nullptr},
    };
    for (const auto &c : cases) {
        // Only the first 60 characters go into the trace, because the longest rows run to 200,006
        // characters and to the size limit plus one.
        SCOPED_TRACE(c.text.substr(0, 60));
        // A new configuration for each row, so that an accepted text leaves nothing behind for the
        // next one.
        Config config;
        std::string error;
        const bool taken = vexa::sim::ParseConfig(c.text, config, error);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(taken) << error;
        } else {
            EXPECT_FALSE(taken);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}

// Every JSON example of docs/simulator.md is a configuration the simulator takes.
TEST(SimConfig, TheDocumentsExamplesAreValidConfigurations) {
    // VEXA_SOURCE_DIR must be a string literal given by the build; it joins with the path after it
    // at compile time, so the test does not depend on the directory it runs in.
    std::ifstream doc(VEXA_SOURCE_DIR "/docs/simulator.md");
    ASSERT_TRUE(doc) << "docs/simulator.md";
    std::stringstream text;
    text << doc.rdbuf();
    const std::string all = text.str();
    // The newline belongs to the opening mark: a block marked with a longer word, such as json5,
    // is not taken for an example.
    const std::string open = "```json\n", close = "```";
    int examples = 0;
    for (std::size_t at = all.find(open); at != std::string::npos; at = all.find(open, at)) {
        const std::size_t begin = at + open.size(), end = all.find(close, begin);
        // This has to stop the test before `end` is used. With npos, `end + close.size()` would
        // wrap round to 2, and the search would start again near the top of the document without
        // ever finishing.
        ASSERT_NE(end, std::string::npos) << "an example without its end";
        const std::string example = all.substr(begin, end - begin);
        ++examples;
        Config config;
        std::string error;
        EXPECT_TRUE(vexa::sim::ParseConfig(example, config, error)) << example << error;
        // Continue behind the closing mark. The loop's own step searches from `at`, so without
        // this line it would find the same block again and again.
        at = end + close.size();
    }
    // With no block found the loop body never runs and nothing above could fail, so the count is
    // checked too.
    EXPECT_GT(examples, 0) << "no ```json block in docs/simulator.md";
}

// A getenv over a table.
std::map<std::string, std::string> gEnvironment;
// Returns null for a name that is not in the table, as getenv does. The pointer leads into the
// map's own string, so it holds only until that entry or the whole table is replaced; the tests
// fill the table before the call and change it only afterwards.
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
        // The count runs from card 0: with "2", cards 0 and 1 are present and cards 2 to 4 are
        // not.
        EXPECT_EQ(c.cards[k].present, k < 2);
    }
    for (const auto &[name, value] : std::map<std::string, std::string>{{"VEXA_SIM_SCENE", "wall"},
                                                                        {"VEXA_SIM_VIRTUAL_CLOCK", "yes"},
                                                                        {"VEXA_SIM_CARDS", "6"},
                                                                        {"VEXA_SIM_CARDS", "12"}}) {
        SCOPED_TRACE(name + "=" + value);
        // The whole table is replaced, so one variable is set at a time and the refusal can only
        // come from that one.
        gEnvironment = {{name, value}};
        Config unchanged;
        EXPECT_FALSE(vexa::sim::ApplyEnvironment(TableEnv, unchanged, error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        // Card 4 is present by default and is the first to go when the count is lowered, so it
        // shows whether a refused count was applied.
        EXPECT_TRUE(unchanged.cards[4].present);
    }
}

// A number as JSON writes it, to the last digit.
std::string Json(double v) {
    char b[40];
    // 17 significant digits bring a double back exactly. With fewer, the number just above 1000
    // would be written as 1000 and be accepted, and the test beyond the edge would test the edge
    // itself. The longest such text has 24 characters, well within the buffer.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Each documented range on both sides of each edge: the last value taken and the first refused,
// at the top level and in a card's own entry.
TEST(SimConfig, EveryRangeTakesItsEdgesAndRefusesWhatLiesJustBeyond) {
    // The temperature's limits are those of the sensor's one-byte reading, taken from the
    // conversion itself. Below, nextafter toward 0.0 is a step down only while the temperature of
    // byte 0 is above zero, which the `below` value relies on.
    const double tLow = vexa::sim::TemperatureOfByte(0), tHigh = vexa::sim::TemperatureOfByte(255);
    const struct {
        std::string key;
        double low, high;     // both taken
        double below, above;  // both refused
    } ranges[] = {
        {"noise_mm", 0, 1000, -1e-9, std::nextafter(1000.0, 2000.0)},
        {"invalid_share", 0, 1, -1e-12, std::nextafter(1.0, 2.0)},
        {"warning_share", 0, 1, -1e-12, std::nextafter(1.0, 2.0)},
        {"temperature_c", tLow, tHigh, std::nextafter(tLow, 0.0), std::nextafter(tHigh, 1000.0)},
        {"lookup_mismatch_mm", -10000, 10000, std::nextafter(-10000.0, -20000.0), std::nextafter(10000.0, 20000.0)},
        {"firmware_word", 0, 1, -1, 2},
        {"fine_counter_period", 0, 8191, -1, 8192},
    };
    for (const auto &r : ranges) {
        // The % marks where the member goes: once at the top level, once inside the entry of card
        // 0.
        for (const std::string &where : {std::string("{%}"), std::string(R"({"cards": [{%}]})")}) {
            auto text = [&](double v) {
                // Works on a copy, because replace changes the string in place and the % is needed
                // again for the next value. For noise_mm and 1000 the second pattern becomes
                // {"cards": [{"noise_mm": 1000}]}.
                std::string t = where;
                return t.replace(t.find('%'), 1, "\"" + r.key + "\": " + Json(v));
            };
            for (double v : {r.low, r.high}) {
                SCOPED_TRACE(text(v));
                Config c;
                std::string error;
                EXPECT_TRUE(vexa::sim::ParseConfig(text(v), c, error)) << error;
            }
            for (double v : {r.below, r.above}) {
                SCOPED_TRACE(text(v));
                Config c;
                std::string error;
                EXPECT_FALSE(vexa::sim::ParseConfig(text(v), c, error));
                // The bare key is enough for both places, since it is also the end of a path such
                // as cards[0].noise_mm.
                EXPECT_NE(error.find(r.key), std::string::npos) << error;
            }
        }
    }
    // The ones of a card's own: the port from 1 to 255 (0 and null: none), at most five entries,
    // a reply's line of 1 to 32 characters.
    const struct {
        std::string text;
        bool taken;
    } edges[] = {
        {R"({"cards": [{"port": 1}]})", true},
        {R"({"cards": [{"port": 255}]})", true},
        {R"({"cards": [{"port": 256}]})", false},
        {R"({"cards": [{"port": -1}]})", false},
        {R"({"cards": [{}, {}, {}, {}, {}]})", true},
        {R"({"cards": [{}, {}, {}, {}, {}, {}]})", false},
        {R"({"replies": {"A": "x"}})", true},
        {"{\"replies\": {\"" + std::string(32, 'A') + "\": \"x\"}}", true},
        {"{\"replies\": {\"" + std::string(33, 'A') + "\": \"x\"}}", false},
        {R"({"scene": "wall:1"})", true},
        {R"({"scene": "wall:0"})", false},
        {R"({"scene": "wall:-1"})", false},
    };
    for (const auto &e : edges) {
        SCOPED_TRACE(e.text);
        Config c;
        std::string error;
        EXPECT_EQ(vexa::sim::ParseConfig(e.text, c, error), e.taken) << error;
    }
    // Being accepted does not show that a value was stored, so the upper edges of port and period
    // are read back, the period through the fifth and last entry. The empty entries between them
    // keep their defaults.
    Config c = Parsed(R"({"cards": [{"port": 255}, {}, {}, {}, {"fine_counter_period": 8191}]})");
    EXPECT_EQ(c.cards[0].port, 255);
    EXPECT_EQ(c.cards[4].fineCounterPeriod, 8191u);
}

// A card's own entry goes over the top level for every card key; the cards without one keep the
// top level's.
TEST(SimConfig, ACardsOwnEntryGoesOverTheTopLevelForEveryKey) {
    // Each key has a different value at the two levels, so one that was ignored, or applied in the
    // wrong order, shows up. Port is left out because the top level refuses it.
    const Config c = Parsed(R"({
        "scene": "wall:2500", "noise_mm": 2, "invalid_share": 0.1, "warning_share": 0.2, "temperature_c": 30,
        "present": false, "firmware_word": 0, "fine_counter_period": 700, "lookup_mismatch_mm": 100,
        "replies": {"A": "top"},
        "cards": [{"scene": "wall:1500", "noise_mm": 3, "invalid_share": 0.3, "warning_share": 0.4,
                   "temperature_c": 40, "present": true, "firmware_word": 1, "fine_counter_period": 900,
                   "lookup_mismatch_mm": -100, "replies": {"B": "own"}}]})");
    // Card 0 has the only entry; card 1 stands for the cards without one.
    const CardConfig &own = c.cards[0], &other = c.cards[1];
    EXPECT_EQ(own.scene.wallDistanceMm, 1500);
    EXPECT_EQ(other.scene.wallDistanceMm, 2500);
    EXPECT_EQ(own.scene.noiseMm, 3);
    EXPECT_EQ(other.scene.noiseMm, 2);
    // Exact equality on a value such as 0.3 expects the parser to round the decimal text to the
    // same double as the compiler does.
    EXPECT_EQ(own.scene.invalidShare, 0.3);
    EXPECT_EQ(other.scene.invalidShare, 0.1);
    EXPECT_EQ(own.scene.warningShare, 0.4);
    EXPECT_EQ(other.scene.warningShare, 0.2);
    EXPECT_EQ(own.scene.temperatureC, 40);
    EXPECT_EQ(other.scene.temperatureC, 30);
    EXPECT_TRUE(own.present);
    EXPECT_FALSE(other.present);
    EXPECT_EQ(own.firmwareWord, 1);
    EXPECT_EQ(other.firmwareWord, 0);
    EXPECT_EQ(own.fineCounterPeriod, 900u);
    EXPECT_EQ(other.fineCounterPeriod, 700u);
    EXPECT_EQ(own.lookupMismatchMm, -100);
    EXPECT_EQ(other.lookupMismatchMm, 100);
    // A card's replies replace the top level's table and are not merged with it: card 0 has B and
    // no longer A.
    EXPECT_EQ(own.replies, (std::map<std::string, std::string>{{"B", "own"}}));
    EXPECT_EQ(other.replies, (std::map<std::string, std::string>{{"A", "top"}}));
}

// VEXA_SIM_CARDS from 0 to 5 cards, and a wall of VEXA_SIM_SCENE at a distance above 0.
TEST(SimConfig, TheEnvironmentsEdges) {
    for (const auto &[name, value, taken] :
         {std::tuple{"VEXA_SIM_CARDS", "0", true}, std::tuple{"VEXA_SIM_CARDS", "5", true},
          std::tuple{"VEXA_SIM_CARDS", "6", false}, std::tuple{"VEXA_SIM_SCENE", "wall:1", true},
          std::tuple{"VEXA_SIM_SCENE", "wall:0", false}, std::tuple{"VEXA_SIM_SCENE", "wall:-5", false}}) {
        // `name` is a const char * here, so it must become a std::string before "=" can be
        // appended.
        SCOPED_TRACE(std::string(name) + "=" + value);
        gEnvironment = {{name, value}};
        Config c;
        std::string error;
        EXPECT_EQ(vexa::sim::ApplyEnvironment(TableEnv, c, error), taken) << error;
    }
    gEnvironment = {{"VEXA_SIM_CARDS", "0"}};
    Config none;
    std::string error;
    ASSERT_TRUE(vexa::sim::ApplyEnvironment(TableEnv, none, error)) << error;
    // An accepted count of 0 must also take effect: the cards are present by default, so each one
    // has to be switched off.
    for (const CardConfig &card : none.cards) EXPECT_FALSE(card.present);
    // The table is shared by the tests of this file; it is left empty for whichever runs next.
    gEnvironment.clear();
}

TEST(SimConfig, TheFileIsReadAndTheEnvironmentGoesOverIt) {
    const std::string path = testing::TempDir() + "vexa_sim_config_test.json";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"scene": "empty", "cards": [{"port": 7}]})", f);
    // Closed before loading, so that the buffered text is in the file when LoadConfig reads it.
    std::fclose(f);
    gEnvironment = {{"VEXA_SIM_CONFIG", path}, {"VEXA_SIM_CARDS", "4"}};
    // LoadConfig has no separate result for failure: it returns a configuration either way, and a
    // `refusal` that is not empty tells that something was turned down.
    Config c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 7);
    // Three sources meet in one result: card 0 has its port from its entry, card 2 its scene from
    // the file's top level, and card 4 is absent because of the environment's count of 4.
    EXPECT_EQ(c.cards[2].scene.kind, Scene::Kind::Empty);
    EXPECT_FALSE(c.cards[4].present);
    EXPECT_EQ(c.refusal, "");
    // A file that cannot be read, or a bad environment, is a refusal over the defaults.
    gEnvironment = {{"VEXA_SIM_CONFIG", path + ".missing"}};
    c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 1);
    EXPECT_NE(c.refusal.find("VEXA_SIM_CONFIG '" + path + ".missing': cannot be read"), std::string::npos) << c.refusal;
    // The file is the one accepted above and only the environment is bad. Port 1 and the room,
    // instead of the file's 7 and empty scene, show that the file's settings are dropped along
    // with it.
    gEnvironment = {{"VEXA_SIM_CONFIG", path}, {"VEXA_SIM_CARDS", "x"}};
    c = vexa::sim::LoadConfig(TableEnv);
    EXPECT_EQ(c.cards[0].port, 1);
    EXPECT_EQ(c.cards[0].scene.kind, Scene::Kind::Room);
    EXPECT_NE(c.refusal.find("the environment: VEXA_SIM_CARDS 'x'"), std::string::npos) << c.refusal;
    std::remove(path.c_str());
}

#if !defined(_WIN32)
// What the file is: read without waiting only when it is a regular file, and no longer than
// the limit; a FIFO without a writer, an endless device or a directory is a refusal at once.
TEST(SimConfig, TheFileIsReadOnlyWhenARegularFileWithinTheLimit) {
    const std::string dir = testing::TempDir();
    const std::string fifo = dir + "vexa_sim_config_fifo", big = dir + "vexa_sim_config_big.json";
    // mkfifo fails when the path already exists, so a FIFO left by an interrupted run is removed
    // first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The stream lives in a block of its own, so it is flushed and closed before the file is
        // loaded.
        std::ofstream out(big, std::ios::binary);
        // Two bytes over the limit and otherwise an acceptable text, so its length is the only
        // reason to refuse it.
        out << "{}" << std::string(vexa::sim::kConfigMaxBytes, ' ');
    }
    for (const auto &[path, refusal] : std::map<std::string, std::string>{
             {fifo, "cannot be read as a regular file"},
             {"/dev/zero", "cannot be read as a regular file"},
             {dir, "cannot be read as a regular file"},
             {big, "is longer than 1048576 bytes"}}) {
        SCOPED_TRACE(path);
        gEnvironment = {{"VEXA_SIM_CONFIG", path}};
        // This call also has to return: opening a FIFO in blocking mode waits for a writer, and
        // /dev/zero has no end, so a plain read would hang the test instead of failing it.
        const Config c = vexa::sim::LoadConfig(TableEnv);
        EXPECT_NE(c.refusal.find("VEXA_SIM_CONFIG '" + path + "': " + refusal), std::string::npos) << c.refusal;
        EXPECT_NE(c.refusal.find("no simulated card opens"), std::string::npos) << c.refusal;
    }
    std::remove(fifo.c_str());
    std::remove(big.c_str());
}
#endif

}  // namespace
