/*
 * Casts a beam from the sensor, at the origin, into a fixed geometric scene and reports the
 * nearest surface it meets. The two head angles become a unit direction, so the ray parameter t is
 * the range in millimetres. Each tracer offers its surface to one shared Candidate, which keeps
 * the smallest positive t; openings take part like surfaces and are turned into a miss at the end.
 * SignalOf then derives the signal byte from the resulting Hit.
 */
#include "sim/scene.h"

#include <algorithm>
#include <cmath>

namespace vexa::sim {

namespace {

// Stands for "no surface met"; trace tests for it with >=.
constexpr double kInf = 1e300;

// The room, in sensor coordinates (mm).
constexpr double kRoomMin[3] = {-2600, -2000, -1200};
constexpr double kRoomMax[3] = {4600, 3000, 1500};
constexpr double kWallReflectivity = 0.75;
constexpr double kFloorReflectivity = 0.45;
constexpr double kCeilingReflectivity = 0.85;

struct Box {
    double min[3], max[3];
    double reflectivity;
};
// Stands on the floor in the corner of the two max walls, so those faces coincide with the room's
// shell.
constexpr Box kCabinet = {{2900, 1900, -1200}, {4600, 3000, -250}, 0.3};

constexpr double kPillarX = -1300, kPillarY = -900, kPillarRadius = 300, kPillarReflectivity = 0.6;

// Openings that return nothing: the door in the left wall (y = max) and the window in the front
// wall (x = max).
bool InDoor(const double p[3]) { return p[0] > -1900 && p[0] < -900 && p[2] < 900; }
bool InWindow(const double p[3]) { return p[1] > -1200 && p[1] < 600 && p[2] > -300 && p[2] < 1000; }

struct Candidate {
    double t = kInf;
    double reflectivity = 0;
    double cosIncidence = 0;
    bool dark = false;  // an opening: the beam leaves the scene
};

void Consider(Candidate &best, double t, double reflectivity, double cosIncidence, bool dark) {
    // Replaces the whole candidate, dark flag included, so an object in front of an opening hides
    // it. On equal t the earlier candidate stays.
    if (t > 0 && t < best.t) best = {t, reflectivity, std::fabs(cosIncidence), dark};
}

// The inside of the room's shell, seen from within.
void TraceRoom(const double d[3], Candidate &best) {
    for (int axis = 0; axis < 3; ++axis) {
        if (d[axis] == 0) continue;
        // The sensor is inside the room, so on each axis the beam can reach just the wall it heads
        // towards. Straight ahead, d = (1, 0, 0) gives t = 4600 at y = z = 0, which lies in the
        // window and is dark.
        double bound = d[axis] > 0 ? kRoomMax[axis] : kRoomMin[axis];
        double t = bound / d[axis];
        if (t <= 0 || t >= best.t) continue;
        double p[3] = {d[0] * t, d[1] * t, d[2] * t};
        double refl = axis < 2 ? kWallReflectivity : (d[2] > 0 ? kCeilingReflectivity : kFloorReflectivity);
        bool dark = (axis == 1 && d[1] > 0 && InDoor(p)) || (axis == 0 && d[0] > 0 && InWindow(p));
        Consider(best, t, refl, d[axis], dark);
    }
}

// A box seen from outside (slab method): the entry face.
void TraceBox(const Box &b, const double d[3], Candidate &best) {
    double enter = -kInf, leave = kInf;
    int enterAxis = -1;
    for (int axis = 0; axis < 3; ++axis) {
        if (d[axis] == 0) {
            // A beam parallel to this pair of faces misses unless the origin lies between them.
            if (0 < b.min[axis] || 0 > b.max[axis]) return;
            continue;
        }
        double t0 = b.min[axis] / d[axis], t1 = b.max[axis] / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > enter) enter = t0, enterAxis = axis;
        leave = std::min(leave, t1);
    }
    // The beam is inside the box from the last entry to the first exit. For the cabinet and d =
    // (8, 4, -1) / 9 the entries are 3262.5, 4275 and 2250 and the first exit is 5175, so it hits
    // the y face at 4275.
    if (enterAxis >= 0 && enter <= leave) Consider(best, enter, b.reflectivity, d[enterAxis], false);
}

// A vertical cylinder from floor to ceiling.
void TracePillar(const double d[3], Candidate &best) {
    double a = d[0] * d[0] + d[1] * d[1];
    if (a == 0) return;
    double bq = -2 * (d[0] * kPillarX + d[1] * kPillarY);
    double cq = kPillarX * kPillarX + kPillarY * kPillarY - kPillarRadius * kPillarRadius;
    double disc = bq * bq - 4 * a * cq;
    if (disc < 0) return;
    // The smaller root is the near side. The origin is outside the pillar, so a pillar behind the
    // beam gives a negative t, which Consider rejects.
    double t = (-bq - std::sqrt(disc)) / (2 * a);
    double z = d[2] * t;
    if (z < kRoomMin[2] || z > kRoomMax[2]) return;
    double nx = (d[0] * t - kPillarX) / kPillarRadius, ny = (d[1] * t - kPillarY) / kPillarRadius;
    Consider(best, t, kPillarReflectivity, d[0] * nx + d[1] * ny, false);
}

}  // namespace

Scene Scene::Room() {
    Scene s;
    s.kind = Kind::Room;
    s.invalidShare = 0.002;
    s.warningShare = 0.001;
    s.noiseMm = 1.5;
    return s;
}

Scene Scene::Wall(double distanceMm) {
    Scene s;
    s.kind = Kind::Wall;
    s.wallDistanceMm = distanceMm;
    return s;
}

Scene Scene::Empty() {
    Scene s;
    s.kind = Kind::Empty;
    return s;
}

void Scene::Direction(double angle1, double angle2, double out[3]) {
    double c2 = std::cos(angle2);
    out[0] = c2 * std::cos(angle1);
    out[1] = c2 * std::sin(angle1);
    out[2] = std::sin(angle2);
}

Hit Scene::trace(double angle1, double angle2, double maxRangeMm) const {
    double d[3];
    Direction(angle1, angle2, d);
    Candidate best;
    if (kind == Kind::Empty) return Hit{};
    if (kind == Kind::Wall) {
        // The wall is the unbounded plane x = wallDistanceMm, so the range grows as 1 / d[0]: a
        // pan of 60 degrees doubles it.
        if (d[0] > 0 && wallDistanceMm > 0) Consider(best, wallDistanceMm / d[0], kWallReflectivity, d[0], false);
    } else {
        TraceRoom(d, best);
        TraceBox(kCabinet, d, best);
        TracePillar(d, best);
    }
    Hit hit;
    // Checked after all surfaces have competed, since a nearer object may have replaced an
    // opening.
    if (best.t >= kInf || best.dark || best.t > maxRangeMm) return hit;
    hit.valid = true;
    hit.rangeMm = best.t;
    hit.reflectivity = best.reflectivity;
    hit.cosIncidence = best.cosIncidence;
    return hit;
}

std::uint8_t SignalOf(const Hit &hit) {
    if (!hit.valid || hit.rangeMm <= 0) return 0;
    double near = 3000.0 / hit.rangeMm;
    // Falls with the square of the range, then saturates towards 255. Reflectivity 0.75 met head
    // on at 6000 mm gives p = 0.1875 and a signal of 142.
    double p = hit.reflectivity * hit.cosIncidence * near * near;
    return static_cast<std::uint8_t>(std::clamp(std::lround(255.0 * p / (p + 0.15)), 0L, 255L));
}

}  // namespace vexa::sim
