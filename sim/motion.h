// The scan head's two motors and rotary encoders.
//
// Motor power (0 to 255, card register 3: motor 1 in bits 0-7, motor 2 in bits 8-15) sets an
// axis's turning speed in proportion, up to kAxis1MaxRevPerS (pan) and kAxis2MaxRevPerS (tilt)
// at power 255; the speed follows a power change at once and the axes turn one way only. Each
// encoder counts floor(angle / 2pi * counts per revolution) since its last clear, modulo 2^32
// as the card's 32-bit counters do. Angles are unbounded; both start at 0 with the encoders.
//
// Time is in microseconds on the simulated card's clock and never goes backwards: every call
// passes a time at or after the previous setPowers or clear.
#pragma once

#include <cstdint>

namespace vexa::sim {

constexpr double kAxis1MaxRevPerS = 1.0;
constexpr double kAxis2MaxRevPerS = 20.0;
constexpr std::uint32_t kDefaultCountsPerRevolution = 2000;

class Motion {
public:
    // Both axes at angle 0 and standing, encoders 0, kDefaultCountsPerRevolution each.
    void reset();
    // The powers apply from atUs on.
    void setPowers(std::uint64_t atUs, std::uint8_t power1, std::uint8_t power2);
    // Zeroes the selected encoders (bit 0: encoder 1, bit 1: encoder 2) at atUs.
    void clearEncoders(std::uint64_t atUs, unsigned selection);
    // Counts per revolution of the encoders (0 keeps the present value).
    void setCountsPerRevolution(std::uint32_t cpr1, std::uint32_t cpr2);

    std::uint8_t power(int axis) const { return axes_[axis - 1].power; }
    std::uint32_t countsPerRevolution(int axis) const { return axes_[axis - 1].cpr; }
    // Angle of axis 1 or 2 (radians) at atUs.
    double angle(int axis, std::uint64_t atUs) const;
    std::uint32_t encoderCount(int axis, std::uint64_t atUs) const;

private:
    struct Axis {
        double baseAngle = 0;      // angle at baseUs
        std::uint64_t baseUs = 0;
        double radPerUs = 0;
        std::uint8_t power = 0;
        double zeroAngle = 0;      // angle at the last clear
        std::uint32_t cpr = kDefaultCountsPerRevolution;
    };
    Axis axes_[2];
};

}  // namespace vexa::sim
