// The control API of the simulated scanner and sensor (include/vexa_sim.h).
#include <cmath>

#include "api/boundary.h"
#include "host/comm_device.h"
#include "sim/card.h"
#include "sim/generator.h"
#include "sim/lookup_gen.h"
#include "sim/sensor.h"
#include "vexa_sim.h"

using vexa::api::Guarded;
using vexa::api::kFailed;
using vexa::sim::Scanner;
using vexa::sim::ScannerState;

namespace {

// NaN fails every comparison, so a test such as "below 0 or above 1" would let it through; callers
// ask this first.
bool Finite(double v) { return std::isfinite(v); }

}  // namespace

extern "C" {

// Builds the scene from scratch and reads nothing from the card's current one. Shares, temperature
// and noise set earlier are therefore not carried over, so set them after this call.
VEXA_API int VEXA_CALL VexaSimSetScene(int kind, double distanceMm) {
    return Guarded(kFailed, [&] {
        vexa::sim::Scene scene;
        if (kind == VEXA_SIM_SCENE_ROOM) {
            scene = vexa::sim::Scene::Room();
        } else if (kind == VEXA_SIM_SCENE_WALL) {
            // The distance counts for the wall scene only; the other kinds ignore it, even when it
            // is NaN. 0 is refused and 1e9 is still accepted.
            if (!Finite(distanceMm) || !vexa::sim::WallDistanceFits(distanceMm)) return 0;
            scene = vexa::sim::Scene::Wall(distanceMm);
        } else if (kind == VEXA_SIM_SCENE_EMPTY) {
            scene = vexa::sim::Scene::Empty();
        } else {
            return 0;
        }
        vexa::sim::PowerOnScanner(vexa::sim::SelectedCard(), scene);
        return 1;
    });
}

// Both shares are checked before either is stored, so a refused call changes nothing: (0.25, 1.5)
// returns 0 and leaves the old pair.
VEXA_API int VEXA_CALL VexaSimSetSceneRates(double invalidShare, double warningShare) {
    return Guarded(kFailed, [&] {
        if (!Finite(invalidShare) || !Finite(warningShare) || invalidShare < 0 || invalidShare > 1 ||
            warningShare < 0 || warningShare > 1)
            return 0;
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        s.scene.invalidShare = invalidShare;
        s.scene.warningShare = warningShare;
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSetSceneTemperature(double celsius) {
    // The limits are the temperatures that bytes 0 and 255 stand for, so an accepted value stays
    // within what one byte can express.
    return Guarded(kFailed, [&] {
        if (!Finite(celsius) || celsius < vexa::sim::TemperatureOfByte(0) ||
            celsius > vexa::sim::TemperatureOfByte(255))
            return 0;
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        s.scene.temperatureC = celsius;
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSetRangeNoise(double sigmaMm) {
    return Guarded(kFailed, [&] {
        if (!Finite(sigmaMm) || sigmaMm < 0 || sigmaMm > 1000) return 0;
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        s.scene.noiseMm = sigmaMm;
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSceneTrueRange(double angle1, double angle2, double *rangeMm) {
    return Guarded(kFailed, [&] {
        if (rangeMm == nullptr || !Finite(angle1) || !Finite(angle2)) return 0;
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        vexa::sim::Hit hit = s.scene.trace(angle1, angle2, s.model.maxRangeMm);
        // The trace applies the maximum range, while the minimum is applied here: a surface nearer
        // than minRangeMm counts as no return, one exactly at it is reported. On failure *rangeMm
        // keeps its old value.
        if (!hit.valid || hit.rangeMm < s.model.minRangeMm) return 0;
        *rangeMm = hit.rangeMm;
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimGetAxisAngles(double *angle1, double *angle2) {
    return Guarded(kFailed, [&] {
        if (angle1 == nullptr && angle2 == nullptr) return 0;
        // The clock is read once, before the scanner's lock, the same order as in SensorReceive.
        // Both angles thus belong to one instant, in whole milliseconds: 12 ms becomes 12000 us.
        std::uint64_t nowUs = vexa::sim::NowMs() * 1000;
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        if (angle1 != nullptr) *angle1 = s.motion.angle(1, nowUs);
        if (angle2 != nullptr) *angle2 = s.motion.angle(2, nowUs);
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSetEncoderResolution(uint32_t countsPerRev1, uint32_t countsPerRev2) {
    return Guarded(kFailed, [&] {
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        s.motion.setCountsPerRevolution(countsPerRev1, countsPerRev2);
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimAttachSensor(int comNumber) {
    return Guarded(kFailed, [&] {
        if (comNumber < 1) return 0;
        // The card is kept in a local so that the port, the scene and the power-on all concern the
        // same card.
        const std::uint32_t card = vexa::sim::SelectedCard();
        if (!vexa::sim::RegisterSensorPort(card, comNumber)) return 0;
        ScannerState &s = Scanner(card);
        vexa::sim::Scene scene;
        {
            // Only the copy is made under the lock. RegisterSensorPort locks the scanners itself,
            // and this mutex cannot be taken twice by one thread, so the lock must not be widened
            // to cover that call.
            std::lock_guard<std::mutex> g(s.m);
            scene = s.scene;
        }
        vexa::sim::PowerOnScanner(card, scene);
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimSensorSend(int comNumber, const void *bytes, uint32_t size, uint32_t afterMs) {
    return Guarded(kFailed, [&] {
        // Null is accepted with size 0: nothing gets queued, yet the call returns 1 if a sensor is
        // on the port.
        if (bytes == nullptr && size > 0) return 0;
        const int card = vexa::sim::SensorCardOfPort(comNumber);
        if (card < 0) return 0;
        const char *p = static_cast<const char *>(bytes);
        // The explicit size keeps zero bytes inside the data.
        vexa::sim::SensorSend(static_cast<std::uint32_t>(card), size > 0 ? std::string(p, size) : std::string(),
                              afterMs);
        return 1;
    });
}

// Returns the full length received, not the number copied: with 10 bytes logged and size 4, it
// copies the first 4 and returns 10. A null buffer just asks for the length. Reading removes
// nothing.
VEXA_API uint32_t VEXA_CALL VexaSimSensorReceived(char *buffer, uint32_t size) {
    return Guarded(uint32_t{0}, [&] {
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        std::size_t n = s.received.size() < size ? s.received.size() : size;
        if (buffer != nullptr && n > 0) s.received.copy(buffer, n);  // the bytes only, no terminator
        return static_cast<uint32_t>(s.received.size());
    });
}

VEXA_API int VEXA_CALL VexaSimGetSensorState(uint32_t *periodUs, int32_t *fValue, int32_t *dataMode) {
    return Guarded(kFailed, [&] {
        ScannerState &s = Scanner();
        std::lock_guard<std::mutex> g(s.m);
        if (periodUs != nullptr) *periodUs = s.sensor.periodUs;
        if (fValue != nullptr) *fValue = s.sensor.fValue;
        if (dataMode != nullptr) *dataMode = s.sensor.dataMode ? 1 : 0;
        return 1;
    });
}

VEXA_API int VEXA_CALL VexaSimWriteLookupFile(const char *path) {
    return Guarded(kFailed, [&] {
        if (path == nullptr || *path == '\0') return 0;
        vexa::sim::ResponseModel model;
        {
            // The model is copied so that the lock is not held while the file is written.
            ScannerState &s = Scanner();
            std::lock_guard<std::mutex> g(s.m);
            model = s.model;
        }
        return vexa::sim::WriteLookupFile(model, path) ? 1 : 0;
    });
}

// A tty behind a COM number, where the build's backend has such a mapping (not on Windows). A
// simulated sensor on that number leaves it, so that the tty is what the number reaches.
VEXA_API int VEXA_CALL VexaSimMapComPort(int number, const char *path) {
    return Guarded(kFailed, [&] {
        // Mapping comes first: if it fails, a simulated sensor on that number stays attached.
        if (!vexa::host::MapComPort(number, path)) return 0;
        const int card = vexa::sim::SensorCardOfPort(number);
        if (card >= 0) vexa::sim::RegisterSensorPort(static_cast<std::uint32_t>(card), 0);
        return 1;
    });
}

}  // extern "C"
