// The simulated scanner behind the simulated card: the scene, the sensor's response, the scan
// head's motion and the sensor's settings, and the sample source that turns them into the
// records the card buffers.
//
// While the card samples (sample-enable bit and interrupts on) in the sampling set-up, one
// record accrues every sample period of the sensor, on the card's clock (real or virtual):
// encoder counts of the sample's moment, the scene's temperature, the return's signal and row
// selector (the sensor's signal class, equal to the signal byte), the warning bit at the scene's
// rate, and the time word of the scene's range, or of no return (invalid bit set) when the laser
// is off, the beam meets nothing within the sensor's range or the scene's dropout rate strikes.
// The card drops what its buffer cannot take and flags the overflow, so a stream that is not
// drained overflows as a card's does. Under the calibration set-up the card's own calibration
// records accrue instead.
//
// The time word's scale follows the card: on card model 1 the range divider the card was given
// (10 x resolution code), on card model 0 the resolution code of the sensor's sample period and
// F value. The fine-counter period of the card divides the fine count.
//
// Each simulated card has a scanner of its own (scene, head, sensor, random numbers), so that
// five cards are five independent scanners.
//
// Lock order: the card's lock, then the scanner's. The sensor's serial link and the control
// functions take the scanner's lock alone, and never call into the card or the clock while
// they hold it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/card.h"
#include "sim/motion.h"
#include "sim/response.h"
#include "sim/scene.h"

namespace vexa::sim {

// The sensor's power-on settings.
constexpr std::uint32_t kSensorDefaultPeriodUs = 200000;
constexpr std::int32_t kSensorDefaultFValue = 650;

struct SensorSettings {
    std::uint32_t periodUs = kSensorDefaultPeriodUs;
    std::int32_t fValue = kSensorDefaultFValue;
    bool dataMode = false;       // "DA1T2X3" received
    std::uint32_t commands = 0;  // commands taken
};

struct ScannerState {
    std::mutex m;
    Scene scene = Scene::Room();
    ResponseModel model = ResponseModel::Default();
    Motion motion;
    SensorSettings sensor;
    // A period received at pendingAtMs that the source has not yet switched to.
    bool periodPending = false;
    std::uint32_t pendingPeriodUs = 0;
    std::uint64_t pendingAtMs = 0;
    std::string received;  // every byte the sensor was sent, in order
    std::string partial;   // the command the sensor is in the middle of reading
    // What the sensor sends: bytes due at a time on the card's clock, in the order of their
    // times, and those already arrived that the host has not read.
    struct Outgoing {
        std::uint64_t atMs;
        std::string bytes;
    };
    std::deque<Outgoing> outgoing;
    std::string arrived;
    // The bytes the sensor sends when it receives a line (without its line end). Kept by a
    // power-on: they belong to the sensor's configuration.
    std::map<std::string, std::string> replies;
    // A range error the shipped lookup file does not know (mm): a sensor whose lookup file is
    // another's. Kept by a power-on.
    double lookupMismatchMm = 0;
    int comPort = 0;               // the COM number of the sensor's link, 0 while it has none
    std::uint64_t random = 0;      // state of the scanner's random numbers
    std::uint64_t generation = 0;  // counts power-ons; a source of an older one stays idle
};

// The scanner behind card `card` (below kCardCount).
ScannerState &Scanner(std::uint32_t card = SelectedCard());

// Puts the card's scanner in its power-on state with this scene (motion stopped at angle 0,
// encoders 0, sensor settings, its received bytes and what it was to send cleared, random
// numbers reseeded) and installs a fresh source as the card's sample source. Takes the
// scanner's lock, then the card's (not both at once).
void PowerOnScanner(std::uint32_t card, const Scene &scene);

// The resolution code the sensor works with for its period and F value on this card model.
int SensorResolutionCode(std::uint32_t periodUs, std::int32_t fValue, int cardModel);

}  // namespace vexa::sim
