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

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace holt_detail {
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double squaredLength(Vec3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
// The square root as one instruction where there is one: std::sqrt may call the library for
// errno's sake, and the numbers here are never negative.
inline double root(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
    return std::sqrt(x);
#endif
}
inline double length(Vec3 a) { return root(squaredLength(a)); }
// Whether sqrt(squared) > radius, the root taken only when the square is too close to tell.
inline bool longerThan(double squared, double radius) {
    const double square = radius * radius;
    if (squared > square * (1.0 + 1e-9)) return true;
    if (squared < square * (1.0 - 1e-9)) return false;
    return root(squared) > radius;
}
}  // namespace holt_detail

class HoltFilter {
public:
    // tracked: 2 tracked, 1 inferred, anything else not tracked (passes through and resets).
    // Defined below, inline: the document smoother runs it on every joint of every document.
    Vec3 filter(Vec3 raw, int trackingState, const HoltParameters& parameters);
    void reset() { frames_ = 0; }

private:
    int frames_ = 0;  // frames seen since the last reset, up to 2
    Vec3 previousRaw_;
    Vec3 previousFiltered_;
    Vec3 previousTrend_;
};

inline Vec3 HoltFilter::filter(Vec3 raw, int trackingState, const HoltParameters& p) {
    using namespace holt_detail;
    if (trackingState != 1 && trackingState != 2) {
        reset();
        return raw;
    }
    double jitterRadius = p.jitterRadius;
    double maxDeviationRadius = p.maxDeviationRadius;
    if (trackingState == 1) {
        jitterRadius *= 0.5;
        maxDeviationRadius *= 0.5;
    }

    Vec3 filtered;
    Vec3 trend;
    if (frames_ == 0) {
        filtered = raw;
    } else if (frames_ == 1) {
        filtered = (raw + previousRaw_) * 0.5;
        trend =
            (filtered - previousFiltered_) * p.correction + previousTrend_ * (1.0 - p.correction);
    } else {
        Vec3 input = raw;
        const double move = length(raw - previousFiltered_);
        if (move <= jitterRadius && jitterRadius > 0.0) {
            const double share = move / jitterRadius;
            input = raw * share + previousFiltered_ * (1.0 - share);
        }
        filtered = input * (1.0 - p.smoothing) + (previousFiltered_ + previousTrend_) * p.smoothing;
        trend =
            (filtered - previousFiltered_) * p.correction + previousTrend_ * (1.0 - p.correction);
    }

    Vec3 predicted = filtered + trend * p.prediction;
    const double squaredDeviation = squaredLength(predicted - raw);
    if (longerThan(squaredDeviation, maxDeviationRadius)) {
        const double share = maxDeviationRadius / root(squaredDeviation);
        predicted = predicted * share + raw * (1.0 - share);
    }

    previousRaw_ = raw;
    previousFiltered_ = filtered;
    previousTrend_ = trend;
    if (frames_ < 2) ++frames_;
    return predicted;
}

}  // namespace quorvel::host
