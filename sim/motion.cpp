/*
 * Holds each axis as a straight line in time, a base angle plus a speed, and evaluates it when
 * asked instead of stepping it. A power change starts a new line, while an encoder clear only
 * records the angle to subtract later.
 */
#include "sim/motion.h"

#include <cmath>

namespace vexa::sim {

namespace {
constexpr double kTwoPi = 6.283185307179586;

double Counts(double angle, std::uint32_t cpr) { return std::floor(angle / kTwoPi * cpr); }
}  // namespace

void Motion::reset() {
    axes_[0] = Axis{};
    axes_[1] = Axis{};
}

void Motion::setPowers(std::uint64_t atUs, std::uint8_t power1, std::uint8_t power2) {
    const std::uint8_t powers[2] = {power1, power2};
    const double maxRevPerS[2] = {kAxis1MaxRevPerS, kAxis2MaxRevPerS};
    for (int i = 0; i < 2; ++i) {
        Axis &a = axes_[i];
        if (a.power == powers[i]) continue;
        // Must come before the base time and speed change, because angle() still reads the old
        // line; the angle then stays continuous.
        a.baseAngle = angle(i + 1, atUs);
        a.baseUs = atUs;
        a.power = powers[i];
        // Axis 2 at power 51 turns at 51 / 255 * 20 = 4 revolutions per second.
        a.radPerUs = powers[i] / 255.0 * maxRevPerS[i] * kTwoPi / 1e6;
    }
}

void Motion::clearEncoders(std::uint64_t atUs, unsigned selection) {
    for (int i = 0; i < 2; ++i)
        if (selection & (1u << i)) axes_[i].zeroAngle = angle(i + 1, atUs);
}

void Motion::setCountsPerRevolution(std::uint32_t cpr1, std::uint32_t cpr2) {
    if (cpr1 != 0) axes_[0].cpr = cpr1;
    if (cpr2 != 0) axes_[1].cpr = cpr2;
}

double Motion::angle(int axis, std::uint64_t atUs) const {
    const Axis &a = axes_[axis - 1];
    // An earlier time gives the base angle; the unsigned difference would wrap.
    double dt = atUs >= a.baseUs ? static_cast<double>(atUs - a.baseUs) : 0.0;
    return a.baseAngle + a.radPerUs * dt;
}

std::uint32_t Motion::encoderCount(int axis, std::uint64_t atUs) const {
    const Axis &a = axes_[axis - 1];
    double counts = Counts(angle(axis, atUs), a.cpr) - Counts(a.zeroAngle, a.cpr);
    // Modulo 2^32, as the card's counter wraps.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(counts)));
}

}  // namespace vexa::sim
