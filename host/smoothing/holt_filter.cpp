/*
 * Each call turns one joint location into a predicted one using the raw, level and trend values
 * left by the call before, so every joint needs its own filter object, fed in frame order.
 */
#include "holt_filter.h"

#include <cmath>

namespace quorvel::host {
namespace {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

Vec3 HoltFilter::filter(Vec3 raw, int trackingState, const HoltParameters& p) {
    if (trackingState != 1 && trackingState != 2) {
        // Only the frame count is cleared; the next followed frame overwrites the old values
        // before they are read.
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
        // The trend stays zero here, so the first output equals the raw location.
        filtered = raw;
    } else if (frames_ == 1) {
        filtered = (raw + previousRaw_) * 0.5;
        trend =
            (filtered - previousFiltered_) * p.correction + previousTrend_ * (1.0 - p.correction);
    } else {
        Vec3 input = raw;
        const double move = length(raw - previousFiltered_);
        // The second test avoids 0/0 when radius and move are both zero. With radius 0.05, a 0.02
        // move shrinks to 0.008.
        if (move <= jitterRadius && jitterRadius > 0.0) {
            const double share = move / jitterRadius;
            input = raw * share + previousFiltered_ * (1.0 - share);
        }
        filtered = input * (1.0 - p.smoothing) + (previousFiltered_ + previousTrend_) * p.smoothing;
        trend =
            (filtered - previousFiltered_) * p.correction + previousTrend_ * (1.0 - p.correction);
    }

    Vec3 predicted = filtered + trend * p.prediction;
    const double deviation = length(predicted - raw);
    // Being strict, this also keeps the divisor above zero.
    if (deviation > maxDeviationRadius) {
        const double share = maxDeviationRadius / deviation;
        predicted = predicted * share + raw * (1.0 - share);
    }

    previousRaw_ = raw;
    // The level is stored, not the prediction, so overshoot and pull-back never feed into later
    // frames.
    previousFiltered_ = filtered;
    previousTrend_ = trend;
    if (frames_ < 2) ++frames_;
    return predicted;
}

}  // namespace quorvel::host
