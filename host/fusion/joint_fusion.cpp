#include "joint_fusion.h"

#include <algorithm>

namespace quorvel::fusion {
namespace {

// The median of the count values at values (reordered).
double median(double* values, std::size_t count) {
    const std::size_t middle = count / 2;
    std::nth_element(values, values + middle, values + count);
    double result = values[middle];
    if (count % 2 == 0) result = (result + *std::max_element(values, values + middle)) / 2.0;
    return result;
}

}  // namespace

Body fuseBodies(const std::vector<WeightedBody>& bodies, const JointFusionOptions& options) {
    JointFusionSpace space;
    return fuseBodies(bodies, options, space);
}

Body fuseBodies(const std::vector<WeightedBody>& bodies, const JointFusionOptions& options,
                JointFusionSpace& space) {
    Body fused;
    if (bodies.empty()) return fused;
    fused.id = bodies.front().body->id;
    // Room for every body's joint; count of them in use for the joint at hand.
    space.candidates.resize(bodies.size());
    space.values.resize(bodies.size());
    space.distances.resize(bodies.size());
    const WeightedBody** const candidates = space.candidates.data();
    double* const values = space.values.data();
    double* const distances = space.distances.data();
    for (int k = 0; k < kJointCount; ++k) {
        int bestState = notTracked;
        for (const WeightedBody& entry : bodies)
            bestState = std::max(bestState, entry.body->joints[k].state);
        // Candidates: the joint from every body at the best state any of them has.
        std::size_t count = 0;
        for (const WeightedBody& entry : bodies) {
            if (entry.body->joints[k].state == bestState) candidates[count++] = &entry;
        }
        // Of three or more, those far from the median are left out: more than outlierDistance
        // at least. When the candidates all lie in a box whose diagonal is shorter than that,
        // none is (the median lies in the box too), and the medians are not needed. The
        // box is taken a hair smaller, so that no rounding can tell otherwise.
        bool screened = false;
        double limit = 0.0;
        if (count >= 3) {
            Eigen::Vector3d low = candidates[0]->body->joints[k].position, high = low;
            bool finite = true;
            for (std::size_t i = 0; i < count; ++i) {
                const Eigen::Vector3d& position = candidates[i]->body->joints[k].position;
                low = low.cwiseMin(position);
                high = high.cwiseMax(position);
                finite = finite && position.allFinite();
            }
            const double close = 0.999 * options.outlierDistance;
            screened = !(finite && close > 0.0 && (high - low).squaredNorm() <= close * close);
        }
        if (screened) {
            Eigen::Vector3d middle;
            for (int axis = 0; axis < 3; ++axis) {
                for (std::size_t i = 0; i < count; ++i)
                    values[i] = candidates[i]->body->joints[k].position(axis);
                middle(axis) = median(values, count);
            }
            bool anyFar = false;
            for (std::size_t i = 0; i < count; ++i) {
                distances[i] = (candidates[i]->body->joints[k].position - middle).norm();
                values[i] = distances[i];
                anyFar = anyFar || !(distances[i] <= options.outlierDistance);
            }
            // With every candidate within outlierDistance, all are kept whatever the median
            // distance.
            limit = anyFar ? std::max(options.outlierDistance,
                                      options.outlierSpread * median(values, count))
                           : options.outlierDistance;
        }
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        double weights = 0.0;
        const WeightedBody* heaviest = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            if (screened && !(distances[i] <= limit)) continue;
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
