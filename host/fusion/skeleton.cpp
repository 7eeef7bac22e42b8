/*
 * Exchanges a body's left and right in place or in a copy, and averages its torso joints, an
 * inferred joint weighing as much as a tracked one.
 */
#include "skeleton.h"

#include <utility>

namespace quorvel::fusion {

void swapLeftRight(Body& body) {
    for (int k = 0; k < kJointCount; ++k) {
        const int other = mirroredJoint(k);
        if (other <= k) continue;  // each pair once, from its lower index
        // The whole Joint is swapped, so each state stays with its position.
        std::swap(body.joints[k], body.joints[other]);
        std::swap(body.rotations[k], body.rotations[other]);
    }
    std::swap(body.handLeft, body.handRight);
}

Body swappedLeftRight(const Body& body) {
    Body swapped = body;
    swapLeftRight(swapped);
    return swapped;
}

bool torsoCentre(const Body& body, Eigen::Vector3d& centre) {
    static constexpr int kTorso[] = {spineBase,    spineMid,      spineShoulder, neck,
                                     shoulderLeft, shoulderRight, hipLeft,       hipRight};
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int count = 0;
    for (int joint : kTorso) {
        if (body.joints[joint].state == notTracked) continue;
        sum += body.joints[joint].position;
        ++count;
    }
    // centre keeps its old value here, so the result must be checked before centre is used.
    if (count == 0) return false;
    centre = sum / count;
    return true;
}

}  // namespace quorvel::fusion
