// The bodies that fusion works on: one sensor's view of a moment (its bodies, in its own
// coordinate frame) and the fused people. Joint indices and state values are those of the
// documents: 25 joints in document order, states 0 not tracked, 1 inferred, 2 tracked.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::fusion {

constexpr int kJointCount = 25;
enum JointState : int { notTracked = 0, inferred = 1, tracked = 2 };

// Joint indices used by name.
enum JointIndex : int {
    spineBase = 0,
    spineMid = 1,
    neck = 2,
    head = 3,
    shoulderLeft = 4,
    elbowLeft = 5,
    wristLeft = 6,
    handLeft = 7,
    shoulderRight = 8,
    elbowRight = 9,
    wristRight = 10,
    handRight = 11,
    hipLeft = 12,
    kneeLeft = 13,
    ankleLeft = 14,
    footLeft = 15,
    hipRight = 16,
    kneeRight = 17,
    ankleRight = 18,
    footRight = 19,
    spineShoulder = 20,
    handTipLeft = 21,
    thumbLeft = 22,
    handTipRight = 23,
    thumbRight = 24,
};

// The joint a joint becomes when left and right are exchanged (itself on the centre line).
constexpr int mirroredJoint(int joint) {
    // Left joints 4-7, 12-15, 21-22 pair with right joints 8-11, 16-19, 23-24.
    if (joint >= shoulderLeft && joint <= handLeft) return joint + 4;
    if (joint >= shoulderRight && joint <= handRight) return joint - 4;
    if (joint >= hipLeft && joint <= footLeft) return joint + 4;
    if (joint >= hipRight && joint <= footRight) return joint - 4;
    if (joint == handTipLeft || joint == thumbLeft) return joint + 2;
    if (joint == handTipRight || joint == thumbRight) return joint - 2;
    return joint;
}

struct Joint {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    int state = notTracked;
};

struct Body {
    std::uint64_t id = 0;
    std::array<Joint, kJointCount> joints{};
    std::array<Eigen::Quaterniond, kJointCount> rotations{};
    int handLeft = 0;
    int handRight = 0;
};

// Left and right exchanged: joints, rotations and hands (a body read back to front, undone).
Body swappedLeftRight(const Body& body);
// The same, in place.
void swapLeftRight(Body& body);

// One sensor's document: when it was captured (seconds, on the fusing side's clock once
// aligned) and its bodies in that sensor's own frame.
struct SensorFrame {
    double time = 0.0;
    std::array<double, 4> floorClipPlane{};
    double cameraHeight = -1.0;
    std::vector<Body> bodies;
    // Where the sensor is in the bodies' frame: the origin of its camera space, elsewhere when
    // its documents are measured from the run's root basis or in floor-aligned space; empty
    // when that is not known.
    std::optional<Eigen::Vector3d> sensorPosition = Eigen::Vector3d::Zero();
};

// Centre of the torso joints that are at least inferred; false when none is.
bool torsoCentre(const Body& body, Eigen::Vector3d& centre);

}  // namespace quorvel::fusion
