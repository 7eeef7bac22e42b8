// The One Euro filter (Casiez, Roussel and Vogel, CHI 2012) on one scalar signal: a low-pass
// filter whose cut-off frequency rises with the signal's speed, so that slow movement is
// smoothed hard (little jitter) and fast movement followed closely (little lag).
#pragma once

namespace quorvel::host {

struct OneEuroParameters {
  double minCutoff = 1.0;  // Hz: the cut-off at rest
  double beta = 0.007;     // how fast the cut-off rises with speed (per unit of speed)
  double derivativeCutoff = 1.0;  // Hz: the cut-off of the speed estimate
};

class OneEuroFilter {
 public:
  // The next sample x at time t (seconds). The first sample after construction or reset()
  // passes through unchanged, with a speed of 0. A time that does not advance (t not greater
  // than the previous one) leaves the state as it is and returns the last output.
  double filter(double x, double t, const OneEuroParameters& parameters);
  void reset() { started_ = false; }

 private:
  bool started_ = false;
  double previousTime_ = 0.0;
  double previousValue_ = 0.0;       // filtered
  double previousDerivative_ = 0.0;  // filtered speed
};

}  // namespace quorvel::host
