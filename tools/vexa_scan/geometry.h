// Where a sample lies: the one place vexa-scan turns a converted sample's two angles and range
// into its direction, its point and its place in the views, computed once per sample (Locate) for
// every consumer (the CSV, the point clouds, the picture, the live view).
//
// The frame is the point clouds': x ahead, y left, z up, from the sensor. Angle 1 is the azimuth
// (from x towards y), angle 2 the elevation (from the x-y plane towards z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexa.h"

namespace vexa::scan {

constexpr double kPi = 3.141592653589793;
// The views from above show the samples within this many degrees of the horizontal.
constexpr double kTopViewBandDegrees = 10;
// The panorama of range by direction: 2-degree cells, azimuth 180 to -180 degrees from left to
// right, elevation 90 to -90 from top to bottom.
constexpr int kPanoColumns = 180, kPanoRows = 90;
// A cell between two scan lines is drawn with the nearest sampled cell of its row up to this
// many cells away, so that only directions sampled without a return stay dark.
constexpr int kPanoFillCells = 6;

// One converted sample as its consumers see it.
struct SamplePoint {
    double direction[3];  // the beam's unit direction
    double point[3];      // mm: the direction times the range (meaningful where valid)
    bool valid;           // a return: not invalid, its range finite and above 0
    bool inTopBand;       // aimed, and within kTopViewBandDegrees of the horizontal
    std::int32_t cell;    // its panorama cell (row * kPanoColumns + column); -1 unless aimed
};

// The panorama's ranges: per cell, the sum and the number of the returns' ranges (mm) that fell
// in it, for their mean. The picture and the live view each keep one.
struct PanoramaRanges {
    std::vector<double> sum = std::vector<double>(kPanoColumns * kPanoRows, 0.0);
    std::vector<std::uint32_t> count = std::vector<std::uint32_t>(kPanoColumns * kPanoRows, 0);
    void add(std::int32_t cell, double rangeMm) {
        sum[static_cast<std::size_t>(cell)] += rangeMm;
        count[static_cast<std::size_t>(cell)] += 1;
    }
};

// The beam direction of the two angles (radians), a unit vector.
void Direction(double angle1, double angle2, double out[3]);

// Fills points[i] for samples[i], i < count.
void Locate(const ProcessedSample *samples, std::size_t count, SamplePoint *points);

}  // namespace vexa::scan
