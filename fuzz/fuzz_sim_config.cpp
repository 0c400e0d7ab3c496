// The simulator's configuration parser on any bytes, over a configuration of every card changed
// from the defaults, as the library's load would read them from VEXA_SIM_CONFIG.
//
// Properties: no crash, no undefined behaviour, no leak, and no recursion that a deep text can
// drive (the stack of a fuzzer run is the program's own); a refusal leaves the configuration as it
// was and says why; what is taken is within the documented bounds: no two sensors on one COM
// number, firmware words 0 or 1, fine-counter periods up to 8191, walls within their distances,
// shares from 0 to 1. The refusals for the text's length and depth are counted and written at the
// end of the run to sim_config_limits.txt in the working directory ("depth N", "length N"), so that
// a run shows that it reached both limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/config.h"

using vexa::sim::CardConfig;
using vexa::sim::Config;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::size_t gDepthRefusals = 0, gLengthRefusals = 0;

void WriteLimits() {
    if (std::FILE *f = std::fopen("sim_config_limits.txt", "w")) {
        std::fprintf(f, "depth %zu\nlength %zu\n", gDepthRefusals, gLengthRefusals);
        std::fclose(f);
    }
}

// Every card other than the defaults, so that a refusal that changed anything shows.
Config Marked() {
    Config c;
    for (std::size_t k = 0; k < c.cards.size(); ++k) {
        c.cards[k].port = static_cast<int>(k) + 11;
        c.cards[k].fineCounterPeriod = 700 + static_cast<std::uint32_t>(k);
    }
    return c;
}

bool SameCards(const Config &a, const Config &b) {
    for (std::size_t k = 0; k < a.cards.size(); ++k)
        if (a.cards[k].port != b.cards[k].port || a.cards[k].fineCounterPeriod != b.cards[k].fineCounterPeriod ||
            a.cards[k].firmwareWord != b.cards[k].firmwareWord || a.cards[k].present != b.cards[k].present)
            return false;
    return a.virtualClock == b.virtualClock;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(WriteLimits);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Config before = Marked();
    Config config = before;
    std::string error;
    if (!vexa::sim::ParseConfig(text, config, error)) {
        Require(!error.empty());
        Require(SameCards(config, before));
        if (error.find("nested deeper than") != std::string::npos) ++gDepthRefusals;
        if (error.find("longer than") != std::string::npos) ++gLengthRefusals;
        return 0;
    }
    Require(error.empty());
    Require(text.size() <= vexa::sim::kConfigMaxBytes);
    for (std::size_t a = 0; a < config.cards.size(); ++a) {
        const CardConfig &c = config.cards[a];
        Require(c.firmwareWord <= 1);
        Require(c.fineCounterPeriod <= 0x1FFF);
        Require(c.port >= 0 && c.port <= 255);
        Require(c.scene.invalidShare >= 0 && c.scene.invalidShare <= 1);
        Require(c.scene.warningShare >= 0 && c.scene.warningShare <= 1);
        Require(c.scene.kind != vexa::sim::Scene::Kind::Wall || vexa::sim::WallDistanceFits(c.scene.wallDistanceMm));
        for (std::size_t b = a + 1; b < config.cards.size(); ++b)
            Require(c.port == 0 || c.port != config.cards[b].port);
    }
    return 0;
}
