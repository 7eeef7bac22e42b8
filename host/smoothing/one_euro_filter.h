// The One Euro filter (Casiez, Roussel and Vogel, CHI 2012) on one scalar signal: a low-pass
// filter whose cut-off frequency rises with the signal's speed, so that slow movement is
// smoothed hard (little jitter) and fast movement followed closely (little lag).
#pragma once

namespace quorvel::host {

struct OneEuroParameters {
    double minCutoff = 1.0;  // Hz: the cut-off at rest
    double beta = 1.0;       // how fast the cut-off rises with speed (Hz per unit per second)
    double derivativeCutoff = 1.0;  // Hz: the cut-off of the speed estimate
};

// What one time step of te seconds costs to set up, shared by every signal that takes the same
// step (all joints of a document): the step's rate and the speed estimate's weight.
struct OneEuroStep {
    double te = 0.0;
    double rate = 0.0;  // 1 / te
    double twoPiTe = 0.0;
    double derivativeWeight = 0.0;
};

OneEuroStep oneEuroStep(double te, const OneEuroParameters& parameters);

class OneEuroFilter {
public:
    // The next sample x at time t (seconds). The first sample after construction or reset()
    // passes through unchanged, with a speed of 0. A time that does not advance (t not greater
    // than the previous one) leaves the state as it is and returns the last output.
    double filter(double x, double t, const OneEuroParameters& parameters);
    // The same, with the step set up already; cache holds the last step set up and is renewed
    // when this sample's step differs.
    double filter(double x, double t, const OneEuroParameters& parameters, OneEuroStep& cache) {
        if (!started_ || !(t - previousTime_ > 0.0)) return first(x, t);
        const double te = t - previousTime_;
        if (te != cache.te) cache = oneEuroStep(te, parameters);
        const double derivative = (x - previousValue_) * cache.rate;
        const double smoothedDerivative = cache.derivativeWeight * derivative +
                                          (1.0 - cache.derivativeWeight) * previousDerivative_;
        const double absolute = smoothedDerivative < 0.0 ? -smoothedDerivative : smoothedDerivative;
        const double r = cache.twoPiTe * (parameters.minCutoff + parameters.beta * absolute);
        const double weight = r / (r + 1.0);
        const double value = weight * x + (1.0 - weight) * previousValue_;
        previousTime_ = t;
        previousValue_ = value;
        previousDerivative_ = smoothedDerivative;
        return value;
    }
    void reset() { started_ = false; }

private:
    // The first sample (passes through), or one whose time does not advance (changes nothing).
    double first(double x, double t);

    bool started_ = false;
    double previousTime_ = 0.0;
    double previousValue_ = 0.0;       // filtered
    double previousDerivative_ = 0.0;  // filtered speed
};

}  // namespace quorvel::host
