#include "one_euro_filter.h"

#include <cmath>

namespace quorvel::host {
namespace {

constexpr double kTwoPi = 6.28318530717958647692;

// The weight of the new sample in an exponential smoothing step of length te seconds with the
// given cut-off: 1 / (1 + tau / te), tau = 1 / (2 pi cutoff).
double smoothingFactor(double te, double cutoff) {
  const double r = kTwoPi * cutoff * te;
  return r / (r + 1.0);
}

}  // namespace

double OneEuroFilter::filter(double x, double t, const OneEuroParameters& parameters) {
  if (!started_) {
    started_ = true;
    previousTime_ = t;
    previousValue_ = x;
    previousDerivative_ = 0.0;
    return x;
  }
  const double te = t - previousTime_;
  if (!(te > 0.0)) return previousValue_;
  const double derivativeWeight = smoothingFactor(te, parameters.derivativeCutoff);
  const double derivative = (x - previousValue_) / te;
  const double smoothedDerivative =
      derivativeWeight * derivative + (1.0 - derivativeWeight) * previousDerivative_;
  const double cutoff = parameters.minCutoff + parameters.beta * std::fabs(smoothedDerivative);
  const double weight = smoothingFactor(te, cutoff);
  const double value = weight * x + (1.0 - weight) * previousValue_;
  previousTime_ = t;
  previousValue_ = value;
  previousDerivative_ = smoothedDerivative;
  return value;
}

}  // namespace quorvel::host
