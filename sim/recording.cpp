/*
 * Makes the blank body slot and derives a recording's playback times; finishTiming must run again
 * whenever frames change.
 */
#include "recording.h"

#include <cmath>

namespace quorvel::sim {

BodyRecord untrackedBody() {
    BodyRecord body;
    for (int k = 0; k < JointType_Count; ++k) {
        body.joints[k] =
            Joint{static_cast<JointType>(k), {0.0f, 0.0f, 0.0f}, TrackingState_NotTracked};
        body.orientations[k] =
            JointOrientation{static_cast<JointType>(k), {0.0f, 0.0f, 0.0f, 0.0f}};
    }
    return body;
}

void Recording::finishTiming() {
    availableAt.resize(frames.size());
    double previous = -INFINITY;
    // Times 0, 50, 40, NaN become 0, 50, 50, 50. A leading NaN becomes -INFINITY, and if no later
    // frame has a finite time, loopPeriodMs ends up INFINITY.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        double t = frames[i].t;
        if (std::isnan(t) || t < previous) t = previous;
        availableAt[i] = t;
        previous = t;
    }
    double last = frames.empty() ? 0.0 : availableAt.back();
    // A pass never shorter than one frame step, so that looping always moves time on.
    loopPeriodMs = std::isfinite(last) ? std::fmax(last + kFrameStepMs, kFrameStepMs) : INFINITY;
}

}  // namespace quorvel::sim
