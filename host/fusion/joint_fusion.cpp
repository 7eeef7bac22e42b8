#include "joint_fusion.h"

#include <algorithm>

namespace quorvel::fusion {
namespace {

// The median of values (reordered).
double median(std::vector<double>& values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    double result = values[middle];
    if (values.size() % 2 == 0) {
        result =
            (result + *std::max_element(values.begin(),
                                        values.begin() + static_cast<std::ptrdiff_t>(middle))) /
            2.0;
    }
    return result;
}

}  // namespace

Body fuseBodies(const std::vector<WeightedBody>& bodies, const JointFusionOptions& options) {
    Body fused;
    if (bodies.empty()) return fused;
    fused.id = bodies.front().body->id;
    // Working space for every joint, allocated once per body.
    std::vector<const WeightedBody*> candidates;
    std::vector<double> values, distances;
    std::vector<char> kept;
    candidates.reserve(bodies.size());
    values.reserve(bodies.size());
    distances.reserve(bodies.size());
    kept.reserve(bodies.size());
    for (int k = 0; k < kJointCount; ++k) {
        int bestState = notTracked;
        for (const WeightedBody& entry : bodies)
            bestState = std::max(bestState, entry.body->joints[k].state);
        // Candidates: the joint from every body at the best state any of them has.
        candidates.clear();
        for (const WeightedBody& entry : bodies) {
            if (entry.body->joints[k].state == bestState) candidates.push_back(&entry);
        }
        kept.assign(candidates.size(), 1);
        if (candidates.size() >= 3) {
            Eigen::Vector3d middle;
            for (int axis = 0; axis < 3; ++axis) {
                values.clear();
                for (const WeightedBody* entry : candidates)
                    values.push_back(entry->body->joints[k].position(axis));
                middle(axis) = median(values);
            }
            distances.clear();
            for (const WeightedBody* entry : candidates) {
                distances.push_back((entry->body->joints[k].position - middle).norm());
            }
            values = distances;
            const double limit =
                std::max(options.outlierDistance, options.outlierSpread * median(values));
            for (std::size_t i = 0; i < candidates.size(); ++i) kept[i] = distances[i] <= limit;
        }
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        double weights = 0.0;
        const WeightedBody* heaviest = nullptr;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!kept[i]) continue;
            sum += candidates[i]->weight * candidates[i]->body->joints[k].position;
            weights += candidates[i]->weight;
            if (heaviest == nullptr || candidates[i]->weight > heaviest->weight)
                heaviest = candidates[i];
        }
        if (heaviest == nullptr || !(weights > 0.0)) continue;
        fused.joints[k].position = sum / weights;
        fused.joints[k].state = bestState;
        fused.rotations[k] = heaviest->body->rotations[k];
    }
    // Hands from a body that tracks the hand, else from the first.
    fused.handLeft = bodies.front().body->handLeft;
    fused.handRight = bodies.front().body->handRight;
    for (const WeightedBody& entry : bodies) {
        if (entry.body->joints[handLeft].state == tracked) {
            fused.handLeft = entry.body->handLeft;
            break;
        }
    }
    for (const WeightedBody& entry : bodies) {
        if (entry.body->joints[handRight].state == tracked) {
            fused.handRight = entry.body->handRight;
            break;
        }
    }
    return fused;
}

}  // namespace quorvel::fusion
