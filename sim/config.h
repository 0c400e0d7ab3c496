// The simulator's configuration: how the five simulated cards and their scanners come up when
// the library is loaded, set without code.
//
// Sources, each over the one before: the defaults (every card present with a scanner looking
// at the room, card k's sensor on COM<k+1>, the real clock), the JSON file named by
// VEXA_SIM_CONFIG, then the environment variables VEXA_SIM_SCENE, VEXA_SIM_VIRTUAL_CLOCK and
// VEXA_SIM_CARDS. docs/simulator.md lists the keys. A configuration that cannot be read or has
// an unknown key or a value out of range is refused whole, with one line on the standard error
// stream naming the source, the key and what is wrong, and the defaults apply.
//
// The VexaSim* functions act after the configuration and override it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/card.h"
#include "sim/scene.h"

namespace vexa::sim {

struct CardConfig {
    bool present = true;
    int port = 0;  // COM number of the sensor's link; 0: the sensor has no port
    Scene scene = Scene::Room();
    std::uint16_t firmwareWord = 1;
    std::uint32_t fineCounterPeriod = kDefaultFineCounterPeriod;
    double lookupMismatchMm = 0;
    std::map<std::string, std::string> replies;  // line received -> bytes sent
};

struct Config {
    bool virtualClock = false;
    std::array<CardConfig, kCardCount> cards;
    Config();
};

// The settings a JSON text gives over `config`; false with *error set (nothing changed).
bool ParseConfig(const std::string &text, Config &config, std::string &error);
// The environment variables' settings over `config`, through getenv; false as above.
using GetEnv = const char *(*)(const char *name);
bool ApplyEnvironment(GetEnv getEnv, Config &config, std::string &error);
// The defaults, the file and the environment, as the library's load reads them.
Config LoadConfig(GetEnv getEnv);

// Brings every card up as the configuration says: presence, firmware word, fine-counter
// period, scanner and scene, sensor port and replies, and the clock.
void ApplyConfig(const Config &config);

}  // namespace vexa::sim
