// The double-exponential (Holt) joint filter as the sensor vendor's smoothing guidance describes
// it, on one joint's 3D location, one step per frame:
//   1. jitter: a move of less than the jitter radius from the last output is scaled down by its
//      length over the radius (small moves are damped, large ones pass);
//   2. Holt's double exponential smoothing: a level (smoothing) and a trend (correction);
//   3. prediction: the output runs ahead by `prediction` frames of trend;
//   4. a prediction farther than the maximum deviation radius from the raw location is pulled
//      back onto that radius.
// Inferred joints use half the two radii; a joint that is not tracked resets the history.
#pragma once

namespace quorvel::host {

struct HoltParameters {
    double smoothing = 0.5;            // [0, 1): weight of the previous level; 0 follows the input
    double correction = 0.5;           // [0, 1]: how fast the trend follows the level's changes
    double prediction = 0.5;           // >= 0: frames of trend added to the output
    double jitterRadius = 0.05;        // metres, >= 0
    double maxDeviationRadius = 0.04;  // metres, >= 0
};

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

class HoltFilter {
public:
    // tracked: 2 tracked, 1 inferred, anything else not tracked (passes through and resets).
    Vec3 filter(Vec3 raw, int trackingState, const HoltParameters& parameters);
    void reset() { frames_ = 0; }

private:
    int frames_ = 0;  // frames seen since the last reset, up to 2
    Vec3 previousRaw_;
    Vec3 previousFiltered_;
    Vec3 previousTrend_;
};

}  // namespace quorvel::host
