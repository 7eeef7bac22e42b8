#include "skeleton.h"

namespace quorvel::fusion {

int mirroredJoint(int joint) {
    // Left joints 4-7, 12-15, 21-22 pair with right joints 8-11, 16-19, 23-24.
    if (joint >= shoulderLeft && joint <= handLeft) return joint + 4;
    if (joint >= shoulderRight && joint <= handRight) return joint - 4;
    if (joint >= hipLeft && joint <= footLeft) return joint + 4;
    if (joint >= hipRight && joint <= footRight) return joint - 4;
    if (joint == handTipLeft || joint == thumbLeft) return joint + 2;
    if (joint == handTipRight || joint == thumbRight) return joint - 2;
    return joint;
}

Body swappedLeftRight(const Body& body) {
    Body swapped = body;
    for (int k = 0; k < kJointCount; ++k) {
        swapped.joints[mirroredJoint(k)] = body.joints[k];
        swapped.rotations[mirroredJoint(k)] = body.rotations[k];
    }
    swapped.handLeft = body.handRight;
    swapped.handRight = body.handLeft;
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
    if (count == 0) return false;
    centre = sum / count;
    return true;
}

}  // namespace quorvel::fusion
