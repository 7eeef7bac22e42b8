// One fused body from the bodies several sensors give of one person (all in the reference
// frame): each joint from the sensors that track it (inferred positions only when no sensor
// tracks it), as a weighted mean with the outliers left out. A joint is tracked in the fused
// body when any sensor tracks it.
#pragma once

#include <vector>

#include "skeleton.h"

namespace quorvel::fusion {

struct WeightedBody {
    const Body* body = nullptr;
    double weight = 1.0;  // the sensor's weight (for example from its calibration's RMSE)
};

struct JointFusionOptions {
    double outlierDistance = 0.12;  // metres from the candidates' median
    double outlierSpread = 3.0;     // or this many median deviations, whichever is larger
};

// Working space of fuseBodies, for a caller that fuses body after body: kept, it allocates
// only while it grows.
struct JointFusionSpace {
    std::vector<const WeightedBody*> candidates;
    std::vector<double> values, distances;
};

Body fuseBodies(const std::vector<WeightedBody>& bodies, const JointFusionOptions& options,
                JointFusionSpace& space);
Body fuseBodies(const std::vector<WeightedBody>& bodies, const JointFusionOptions& options = {});

}  // namespace quorvel::fusion
