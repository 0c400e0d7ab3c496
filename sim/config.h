// The simulator's configuration: how the five simulated cards and their scanners come up when
// the library is loaded, set without code.
//
// Sources, each over the one before: the defaults (every card present with a scanner looking
// at the room, card k's sensor on COM<k+1>, the real clock), the JSON file named by
// VEXA_SIM_CONFIG, then the environment variables VEXA_SIM_SCENE, VEXA_SIM_VIRTUAL_CLOCK and
// VEXA_SIM_CARDS. docs/simulator.md lists the keys.
//
// The file is read only when it is a regular file (never waiting on a FIFO or a device) of at
// most kConfigMaxBytes, and its text is refused past kConfigMaxDepth nested objects and lists,
// as the parser meets them, before anything else walks the tree. Values are strict: no NUL
// byte, no key twice in one object, a wall's distance as plain decimal millimetres, a firmware
// word of 0 or 1, no two sensors on one COM number. A configuration that cannot be read or is
// refused stops the simulated cards: one line on the standard error stream names the source,
// the key and what is wrong, every open of the card device fails from then on, and no sensor
// has a port, so that a program sees the failure rather than running on the defaults.
//
// The VexaSim* functions act after the configuration and override it (but not a refusal).
#pragma once

#include <array>
#include <cstddef>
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
    std::string refusal;  // why the configuration was refused (the line printed); empty: taken
    Config();
};

// The limits of the file: its length in bytes, and objects and lists within one another.
constexpr std::size_t kConfigMaxBytes = std::size_t{1} << 20;
constexpr int kConfigMaxDepth = 64;

// The settings a JSON text gives over `config`; false with *error set (nothing changed). Also
// refuses a text beyond the limits above.
bool ParseConfig(const std::string &text, Config &config, std::string &error);
// The environment variables' settings over `config`, through getenv; false as above.
using GetEnv = const char *(*)(const char *name);
bool ApplyEnvironment(GetEnv getEnv, Config &config, std::string &error);
// The defaults, the file and the environment, as the library's load reads them; a refusal is
// printed and kept in the result's refusal, over the defaults.
Config LoadConfig(GetEnv getEnv);

// Brings every card up as the configuration says: presence, firmware word, fine-counter
// period, scanner and scene, sensor port and replies, and the clock. A refused configuration
// leaves every sensor without a port and makes every open of the device fail (RefuseOpens).
void ApplyConfig(const Config &config);

}  // namespace vexa::sim
