// The scene the simulated scanner looks at: surfaces at known distances around the sensor.
//
// Geometry. The sensor sits at the origin; x points ahead, y to the left, z up, distances in
// millimetres. Axis 1 turns the scan head about z (angle1, pan) and axis 2 turns the beam about
// the head's horizontal axis (angle2, tilt), so the beam points along
//   (cos angle2 cos angle1, cos angle2 sin angle1, sin angle2).
// Both axes turn without end stops; angle2 passing pi/2 sends the beam over the top to the back.
//
// Scenes:
// - Room (the default): a 7.2 m x 5.0 m x 2.7 m room, the sensor 2.6 m from the back wall, 2 m
//   from the right wall and 1.2 m above the floor; a cabinet in the front left corner, a round
//   pillar behind to the right, a door opening in the left wall and a window in the front wall
//   (neither returns light).
// - Wall: one flat wall across the x axis at a known distance, nothing elsewhere.
// - Empty: nothing within the sensor's range: every sample is one of no return.
// A return farther than the sensor's maximum range is no return.
#pragma once

#include <cstdint>

namespace vexa::sim {

struct Hit {
    bool valid = false;       // false: no return (open space, glass, beyond maximum range)
    double rangeMm = 0;       // distance from the sensor to the surface along the beam
    double reflectivity = 0;  // 0 to 1
    double cosIncidence = 0;  // cosine of the angle between beam and surface normal
};

// The distances a wall may stand at: above 0 and at most this many millimetres (beyond the
// sensor's range it returns nothing, as the empty scene).
constexpr double kMaxWallDistanceMm = 1e9;
constexpr bool WallDistanceFits(double mm) { return mm > 0 && mm <= kMaxWallDistanceMm; }

struct Scene {
    enum class Kind { Room = 0, Wall = 1, Empty = 2 };

    Kind kind = Kind::Room;
    double wallDistanceMm = 3000;  // Wall only
    double invalidShare = 0;       // share of returns the sensor randomly loses
    double warningShare = 0;       // share of samples with the warning bit set
    double temperatureC = 24;      // the sensor's temperature
    double noiseMm = 0;            // standard deviation of the range noise

    static Scene Room();
    static Scene Wall(double distanceMm);
    static Scene Empty();

    static void Direction(double angle1, double angle2, double out[3]);
    // The surface the beam at these axis angles meets first, within maxRangeMm.
    Hit trace(double angle1, double angle2, double maxRangeMm) const;
};

// The signal byte of a return: grows with reflectivity and incidence, falls with the square of
// the distance, saturating smoothly towards 255.
std::uint8_t SignalOf(const Hit &hit);

}  // namespace vexa::sim
