// Rigid transforms between two sensors' frames, fitted from matched points: the least-squares
// fit (rotation and translation, no scale) and a robust fit that samples minimal sets, keeps
// the transform most points agree with, and refits on those.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <vector>

namespace quorvel::fusion {

struct RigidTransform {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();

    Eigen::Vector3d apply(const Eigen::Vector3d& p) const { return rotation * p + translation; }
    Eigen::Quaterniond apply(const Eigen::Quaterniond& q) const {
        return Eigen::Quaterniond(rotation) * q;
    }
    RigidTransform inverse() const;
    RigidTransform then(const RigidTransform& next) const;  // next after this
};

// Angle of the rotation between two transforms in radians, and the distance of translations.
double rotationDifference(const RigidTransform& a, const RigidTransform& b);
double translationDifference(const RigidTransform& a, const RigidTransform& b);

// A pair of the same physical point as two sensors see it: `from` in the sensor's frame, `to`
// in the reference's frame; `group` tells pairs of one moment apart (the frame).
struct PointPair {
    Eigen::Vector3d from;
    Eigen::Vector3d to;
    std::int64_t group = 0;
};

// Least-squares rigid fit mapping from onto to; false when the points are degenerate (fewer
// than 3, or all on one line).
bool fitRigid(const std::vector<PointPair>& pairs, RigidTransform& transform);

struct RobustFitOptions {
    int iterations = 200;
    double inlierDistance = 0.08;  // metres
    double minInlierRatio = 0.5;
    std::uint64_t seed = 1;
};

struct RobustFit {
    bool found = false;
    RigidTransform transform;
    double rmse = 0.0;  // over the inliers, metres
    std::size_t inliers = 0;
    std::size_t pairs = 0;
};

// RANSAC around fitRigid: minimal sets of 3 pairs (from different groups where possible),
// the largest consensus refitted by least squares twice.
RobustFit fitRigidRobust(const std::vector<PointPair>& pairs, const RobustFitOptions& options);

// Least squares on the pairs that `start` agrees with (within inlierDistance), twice; the
// refinement of a fit as more pairs come.
RobustFit refineRigid(const std::vector<PointPair>& pairs, const RigidTransform& start,
                      const RobustFitOptions& options);

// How well the points span space: the smallest singular value of their centred spread, in
// metres (near 0 when they lie on a line or a plane).
double pointSpread(const std::vector<PointPair>& pairs);

}  // namespace quorvel::fusion
