#include "sim/config.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "host/comm_device.h"
#include "host/file.h"
#include "sim/generator.h"
#include "sim/response.h"
#include "sim/sensor.h"
#include "sim/state.h"

namespace vexa::sim {

namespace {

using Json = nlohmann::json;

// A key's value that cannot be taken: what is wrong, and where.
struct Refused {
    std::string what;
};

// What one object of card settings says (the top level for every card, or one card's entry).
struct CardKeys {
    std::optional<Scene> scene;
    std::optional<double> noiseMm, invalidShare, warningShare, temperatureC, lookupMismatchMm;
    std::optional<bool> present;
    std::optional<int> port;
    std::optional<std::uint16_t> firmwareWord;
    std::optional<std::uint32_t> fineCounterPeriod;
    std::optional<std::map<std::string, std::string>> replies;
};

// "room", "empty" or "wall:DIST", DIST in millimetres as plain decimal digits with an optional
// fraction ("2000", "2000.5"; not "0x7d0", " 2000", "2e3"), within the wall's distances.
bool SceneOfText(const std::string &text, Scene &scene) {
    if (text == "room") {
        scene = Scene::Room();
        return true;
    }
    if (text == "empty") {
        scene = Scene::Empty();
        return true;
    }
    if (text.rfind("wall:", 0) != 0) return false;
    const std::string number = text.substr(5);
    const std::size_t point = number.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view whole = std::string_view(number).substr(0, point);
    if (!digits(whole) || (point != std::string::npos && !digits(std::string_view(number).substr(point + 1))))
        return false;
    // Digits and one point are read alike in every locale's strtod.
    const double mm = std::strtod(number.c_str(), nullptr);
    if (!WallDistanceFits(mm)) return false;
    scene = Scene::Wall(mm);
    return true;
}

double Number(const Json &v, const std::string &key, double lo, double hi) {
    if (!v.is_number()) throw Refused{key + " is not a number"};
    const double x = v.get<double>();
    if (!(x >= lo && x <= hi))
        throw Refused{key + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")"};
    return x;
}

std::int64_t Whole(const Json &v, const std::string &key, std::int64_t lo, std::int64_t hi) {
    if (!v.is_number_integer()) throw Refused{key + " is not a whole number"};
    const std::int64_t x = v.get<std::int64_t>();
    if (x < lo || x > hi)
        throw Refused{key + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")"};
    return x;
}

// The longest line the sensor compares with its replies (longer ones are noise to it).
constexpr std::size_t kLongestReplyCommand = 32;

// The pieces of a message, one after the other.
std::string Joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    return text;
}

CardKeys KeysOf(const Json &object, const std::string &where, bool topLevel) {
    if (!object.is_object()) throw Refused{where + " is not an object"};
    CardKeys k;
    for (const auto &[key, v] : object.items()) {
        if (topLevel && (key == "virtual_clock" || key == "cards")) continue;  // not a card's
        std::string name = where;
        if (!name.empty()) name += '.';
        name += key;
        if (key == "scene") {
            Scene s;
            if (!v.is_string() || !SceneOfText(v.get<std::string>(), s))
                throw Refused{name + " is not \"room\", \"empty\" or \"wall:DIST\" (DIST in mm)"};
            k.scene = s;
        } else if (key == "noise_mm") {
            k.noiseMm = Number(v, name, 0, 1000);
        } else if (key == "invalid_share") {
            k.invalidShare = Number(v, name, 0, 1);
        } else if (key == "warning_share") {
            k.warningShare = Number(v, name, 0, 1);
        } else if (key == "temperature_c") {
            k.temperatureC = Number(v, name, TemperatureOfByte(0), TemperatureOfByte(255));
        } else if (key == "lookup_mismatch_mm") {
            k.lookupMismatchMm = Number(v, name, -10000, 10000);
        } else if (key == "present") {
            if (!v.is_boolean()) throw Refused{name + " is not true or false"};
            k.present = v.get<bool>();
        } else if (key == "port" && !topLevel) {
            k.port = v.is_null() ? 0 : static_cast<int>(Whole(v, name, 0, 255));
        } else if (key == "firmware_word") {
            // The card models the library knows; VexaSimSetFirmwareWord sets any other word.
            k.firmwareWord = static_cast<std::uint16_t>(Whole(v, name, 0, 1));
        } else if (key == "fine_counter_period") {
            k.fineCounterPeriod = static_cast<std::uint32_t>(Whole(v, name, 0, 0x1FFF));
        } else if (key == "replies") {
            if (!v.is_object()) throw Refused{name + " is not an object of command: reply"};
            std::map<std::string, std::string> replies;
            for (const auto &[command, reply] : v.items()) {
                if (command.empty() || command.size() > kLongestReplyCommand || command.find('\n') != std::string::npos)
                    throw Refused{Joined({name, ": the command \"", command, "\" is not a line of 1 to 32 characters"})};
                if (!reply.is_string()) throw Refused{Joined({name, ".", command, " is not a string"})};
                replies[command] = reply.get<std::string>();
            }
            k.replies = std::move(replies);
        } else {
            throw Refused{"unknown key " + name};
        }
    }
    return k;
}

// Scene first, then what changes the scene, each from the top level and then from the card.
void Merge(const CardKeys &top, const CardKeys &own, CardConfig &c) {
    if (own.scene)
        c.scene = *own.scene;
    else if (top.scene)
        c.scene = *top.scene;
    for (const CardKeys *k : {&top, &own}) {
        if (k->noiseMm) c.scene.noiseMm = *k->noiseMm;
        if (k->invalidShare) c.scene.invalidShare = *k->invalidShare;
        if (k->warningShare) c.scene.warningShare = *k->warningShare;
        if (k->temperatureC) c.scene.temperatureC = *k->temperatureC;
        if (k->lookupMismatchMm) c.lookupMismatchMm = *k->lookupMismatchMm;
        if (k->present) c.present = *k->present;
        if (k->port) c.port = *k->port;
        if (k->firmwareWord) c.firmwareWord = *k->firmwareWord;
        if (k->fineCounterPeriod) c.fineCounterPeriod = *k->fineCounterPeriod;
        if (k->replies) c.replies = *k->replies;
    }
}

// The JSON text as a tree, refused (Refused) past the file's limits: its length, a NUL byte
// (which would end the text early for a reader in C), a key given twice in one object, and
// objects and lists nested deeper than kConfigMaxDepth, found while the parser meets them, so
// that nothing recursive ever sees a deeper tree.
Json ParseBounded(const std::string &text) {
    if (text.size() > kConfigMaxBytes)
        throw Refused{"the text is longer than " + std::to_string(kConfigMaxBytes) + " bytes"};
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        throw Refused{"the text holds a NUL byte at byte " + std::to_string(nul)};
    // The object or list being read at each level: its name in messages and what it holds so far.
    struct Level {
        bool object;
        std::string name;
        std::set<std::string> keys;
        std::string key;         // the member being read, in an object
        std::size_t entries = 0;  // the entries begun, in a list
    };
    std::vector<Level> levels;
    const auto nameOfNext = [&levels]() -> std::string {
        if (levels.empty()) return "the text";
        Level &at = levels.back();
        if (!at.object) return at.name + "[" + std::to_string(at.entries++) + "]";
        return at.name.empty() ? at.key : at.name + "." + at.key;
    };
    using Event = Json::parse_event_t;
    Json root = Json::parse(
        text,
        [&](int, Event event, Json &parsed) {
            switch (event) {
            case Event::object_start:
            case Event::array_start: {
                std::string name = nameOfNext();
                // Named by the top-level member it is in: the full path would run to 64 steps.
                if (levels.size() >= static_cast<std::size_t>(kConfigMaxDepth))
                    throw Refused{levels[1].name + " holds objects and lists nested deeper than " +
                                  std::to_string(kConfigMaxDepth)};
                levels.push_back({event == Event::object_start, levels.empty() ? std::string() : std::move(name), {}, {}});
                break;
            }
            case Event::object_end:
            case Event::array_end: levels.pop_back(); break;
            case Event::key: {
                Level &at = levels.back();
                at.key = parsed.get<std::string>();
                if (!at.keys.insert(at.key).second)
                    throw Refused{(at.name.empty() ? at.key : at.name + "." + at.key) + " is given twice"};
                break;
            }
            case Event::value:
                if (!levels.empty()) nameOfNext();  // counts a list's entry
                break;
            }
            return true;
        },
        false);
    if (root.is_discarded()) throw Refused{"not a JSON text"};
    return root;
}

// No COM number carries two sensors (a card's port and another's default would otherwise
// share it, and the number reach only one of them).
void CheckPortsDiffer(const Config &config) {
    for (std::uint32_t a = 0; a < kCardCount; ++a)
        for (std::uint32_t b = a + 1; b < kCardCount; ++b)
            if (config.cards[a].port != 0 && config.cards[a].port == config.cards[b].port)
                throw Refused{Joined({"cards[", std::to_string(a), "].port and cards[", std::to_string(b),
                                      "].port are both COM", std::to_string(config.cards[a].port),
                                      ": two sensors cannot share a COM number (give one another port or null)"})};
}

}  // namespace

Config::Config() {
    for (std::uint32_t k = 0; k < kCardCount; ++k) cards[k].port = static_cast<int>(k) + 1;
}

bool ParseConfig(const std::string &text, Config &config, std::string &error) {
    try {
        const Json root = ParseBounded(text);
        if (!root.is_object()) throw Refused{"the text is not a JSON object"};
        Config out = config;
        if (auto clock = root.find("virtual_clock"); clock != root.end()) {
            if (!clock->is_boolean()) throw Refused{"virtual_clock is not true or false"};
            out.virtualClock = clock->get<bool>();
        }
        const Json *cards = nullptr;
        if (auto list = root.find("cards"); list != root.end()) {
            if (!list->is_array() || list->size() > kCardCount)
                throw Refused{"cards is not a list of at most " + std::to_string(kCardCount) + " objects"};
            cards = &*list;
        }
        const CardKeys shared = KeysOf(root, "", true);
        for (std::uint32_t k = 0; k < kCardCount; ++k) {
            const CardKeys own = cards != nullptr && k < cards->size()
                                     ? KeysOf((*cards)[k], "cards[" + std::to_string(k) + "]", false)
                                     : CardKeys{};
            Merge(shared, own, out.cards[k]);
        }
        CheckPortsDiffer(out);
        config = out;
        return true;
    } catch (const Refused &r) {
        error = r.what;
    } catch (const Json::exception &e) {
        error = e.what();
    }
    return false;
}

bool ApplyEnvironment(GetEnv getEnv, Config &config, std::string &error) {
    Config out = config;
    if (const char *scene = getEnv("VEXA_SIM_SCENE"); scene != nullptr && *scene != '\0') {
        Scene s;
        if (!SceneOfText(scene, s)) {
            error = std::string("VEXA_SIM_SCENE '") + scene + "' is not room, empty or wall:DIST (DIST in mm)";
            return false;
        }
        for (CardConfig &c : out.cards) c.scene = s;
    }
    if (const char *clock = getEnv("VEXA_SIM_VIRTUAL_CLOCK"); clock != nullptr && *clock != '\0') {
        const std::string v = clock;
        if (v != "0" && v != "1") {
            error = "VEXA_SIM_VIRTUAL_CLOCK '" + v + "' is not 0 or 1";
            return false;
        }
        out.virtualClock = v == "1";
    }
    if (const char *cards = getEnv("VEXA_SIM_CARDS"); cards != nullptr && *cards != '\0') {
        const std::string v = cards;
        if (v.size() != 1 || v[0] < '0' || v[0] > '0' + static_cast<int>(kCardCount)) {
            error = "VEXA_SIM_CARDS '" + v + "' is not a number of cards from 0 to " + std::to_string(kCardCount);
            return false;
        }
        for (std::uint32_t k = 0; k < kCardCount; ++k)
            out.cards[k].present = k < static_cast<std::uint32_t>(v[0] - '0');
    }
    config = out;
    return true;
}

namespace {

// The text of the configuration file, at most kConfigMaxBytes; false with *error set.
bool ReadConfigFile(const char *path, std::string &text, std::string &error) {
    host::RegularFile file(path);
    if (!file.open()) {
        error = "cannot be read as a regular file (missing, unreadable, a directory, FIFO or device)";
        return false;
    }
    char buffer[16384];
    for (;;) {
        const std::ptrdiff_t got = file.read(buffer, sizeof buffer);
        if (got < 0) {
            error = "cannot be read";
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kConfigMaxBytes) {
            error = "is longer than " + std::to_string(kConfigMaxBytes) + " bytes";
            return false;
        }
    }
}

}  // namespace

Config LoadConfig(GetEnv getEnv) {
    Config config;
    std::string error, source;
    if (const char *path = getEnv("VEXA_SIM_CONFIG"); path != nullptr && *path != '\0') {
        source = std::string("VEXA_SIM_CONFIG '") + path + "'";
        std::string text;
        if (ReadConfigFile(path, text, error)) ParseConfig(text, config, error);
    }
    if (error.empty() && !ApplyEnvironment(getEnv, config, error)) source = "the environment";
    if (!error.empty()) {
        config = Config{};
        config.refusal = "vexa simulator: " + source + ": " + error +
                         "; refused: no simulated card opens and no sensor has a port";
        std::fprintf(stderr, "%s\n", config.refusal.c_str());
    }
    return config;
}

void ApplyConfig(const Config &config) {
    const bool refused = !config.refusal.empty();
    if (refused) RefuseOpens();
    for (std::uint32_t k = 0; k < kCardCount; ++k) {
        const CardConfig &c = config.cards[k];
        {
            detail::CardState &card = detail::Card(k);
            std::lock_guard<std::mutex> g(card.m);
            card.present = c.present;
            card.firmwareWord = c.firmwareWord;
            card.fineCounterPeriod = c.fineCounterPeriod;
        }
        {
            ScannerState &s = Scanner(k);
            std::lock_guard<std::mutex> g(s.m);
            s.replies = c.replies;
            s.lookupMismatchMm = c.lookupMismatchMm;
        }
        RegisterSensorPort(k, refused ? 0 : c.port);
        PowerOnScanner(k, c.scene);
    }
    detail::ClockState &clock = detail::Clock();
    std::lock_guard<std::mutex> g(clock.m);
    clock.virtualClock = config.virtualClock;
}

namespace {

// The configuration is read once, when the library is loaded, before any of its functions runs.
[[maybe_unused]] const bool kConfigured = [] {
    // Read as the library is loaded, before any thread of its own or call of the program's.
    ApplyConfig(LoadConfig([](const char *name) -> const char * {
        return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    }));
    return true;
}();

}  // namespace

}  // namespace vexa::sim
