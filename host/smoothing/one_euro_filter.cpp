#include "one_euro_filter.h"

namespace quorvel::host {
namespace {

constexpr double kTwoPi = 6.28318530717958647692;

}  // namespace

// The weight of the new sample in an exponential smoothing step of te seconds with cut-off c
// is 1 / (1 + tau / te), tau = 1 / (2 pi c), that is r / (r + 1) with r = 2 pi c te.
OneEuroStep oneEuroStep(double te, const OneEuroParameters& parameters) {
    OneEuroStep step;
    step.te = te;
    step.rate = 1.0 / te;
    step.twoPiTe = kTwoPi * te;
    const double r = step.twoPiTe * parameters.derivativeCutoff;
    step.derivativeWeight = r / (r + 1.0);
    return step;
}

double OneEuroFilter::filter(double x, double t, const OneEuroParameters& parameters) {
    OneEuroStep cache;
    return filter(x, t, parameters, cache);
}

double OneEuroFilter::first(double x, double t) {
    if (started_) return previousValue_;
    started_ = true;
    previousTime_ = t;
    previousValue_ = x;
    previousDerivative_ = 0.0;
    return x;
}

}  // namespace quorvel::host
