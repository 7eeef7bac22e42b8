/*
 * Solves for the rotation and shift that carry one set of matched points onto another, and
 * measures how well they fit. The plain, robust and refining fits share one least-squares core
 * working on a chosen subset of the pairs, which refuses subsets that leave the rotation open. The
 * robust fit needs no starting transform and finds one by sampling; the refining fit starts from a
 * given transform and skips the sampling. Both then alternate between picking the agreeing pairs
 * and refitting on them, and report failure through `found`.
 */
#include "rigid_fit.h"

#include <Eigen/Geometry>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <random>

namespace quorvel::fusion {

RigidTransform RigidTransform::inverse() const {
    RigidTransform inverted;
    inverted.rotation = rotation.transpose();
    // From q = R p + t follows p = Rᵀ q - Rᵀ t. The transpose is the inverse only while `rotation`
    // is orthonormal, so a scaled or sheared matrix must not get in here.
    inverted.translation = -(inverted.rotation * translation);
    return inverted;
}

RigidTransform RigidTransform::then(const RigidTransform& next) const {
    RigidTransform combined;
    combined.rotation = next.rotation * rotation;
    // This transform's shift is turned by `next` too: a shift of (1, 0, 0) followed by a quarter
    // turn about z with shift (0, 0, 1) gives (0, 1, 1).
    combined.translation = next.rotation * translation + next.translation;
    return combined;
}

double rotationDifference(const RigidTransform& a, const RigidTransform& b) {
    const Eigen::AngleAxisd difference(a.rotation.transpose() * b.rotation);
    return std::abs(difference.angle());
}

double translationDifference(const RigidTransform& a, const RigidTransform& b) {
    // Compares where the two transforms put the origin; with differing rotations, points far from
    // it can end up much further apart than this.
    return (a.translation - b.translation).norm();
}

namespace {

// `transform` is written only on success, so a caller's value survives a refused fit.
bool fitIndices(const std::vector<PointPair>& pairs, const std::vector<std::size_t>& chosen,
                RigidTransform& transform) {
    if (chosen.size() < 3) return false;
    Eigen::Matrix3Xd from(3, chosen.size());
    Eigen::Matrix3Xd to(3, chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        from.col(static_cast<Eigen::Index>(i)) = pairs[chosen[i]].from;
        to.col(static_cast<Eigen::Index>(i)) = pairs[chosen[i]].to;
    }
    // Points on one line leave the rotation about that line open: the spread's second largest
    // eigenvalue (of the 3x3 covariance, cheap for many points) must not vanish.
    const Eigen::Matrix3Xd centred = from.colwise() - from.rowwise().mean();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spread(centred * centred.transpose());
    const Eigen::Vector3d eigen = spread.eigenvalues();  // ascending
    // Points at x = 0, 1, 2 on one line have eigenvalues 0, 0, 2 and are refused; points in a
    // plane pass, as only the smallest vanishes. The floor of 1 refuses coinciding points, and the
    // negated test refuses NaN as well.
    if (!(eigen(1) >= 1e-12 * std::max(1.0, eigen(2)))) return false;
    const Eigen::Matrix4d fitted = Eigen::umeyama(from, to, false);
    if (!fitted.allFinite()) return false;
    transform.rotation = fitted.topLeftCorner<3, 3>();
    transform.translation = fitted.topRightCorner<3, 1>();
    return true;
}

}  // namespace

bool fitRigid(const std::vector<PointPair>& pairs, RigidTransform& transform) {
    std::vector<std::size_t> all(pairs.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return fitIndices(pairs, all, transform);
}

RobustFit refineRigid(const std::vector<PointPair>& pairs, const RigidTransform& start,
                      const RobustFitOptions& options) {
    RobustFit result;
    result.pairs = pairs.size();
    // Squared once to spare a root per pair: at 0.08 the limit is 0.0064, so a pair off by (0.05,
    // 0.06, 0) has 0.0061 and agrees.
    const double limit = options.inlierDistance * options.inlierDistance;
    RigidTransform transform = start;
    std::vector<std::size_t> inliers;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::size_t> agreeing;
        // Every round tests all pairs, not just the last inliers, so a pair dropped earlier can
        // come back.
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if ((transform.apply(pairs[i].from) - pairs[i].to).squaredNorm() <= limit)
                agreeing.push_back(i);
        }
        RigidTransform refined;
        // Stopping here keeps the transform and inliers of the round before; in the first round
        // the inliers are still empty, and the result is not found.
        if (agreeing.size() < 3 || !fitIndices(pairs, agreeing, refined)) break;
        transform = refined;
        inliers = std::move(agreeing);
    }
    if (inliers.size() < 3 || static_cast<double>(inliers.size()) <
                                  options.minInlierRatio * static_cast<double>(pairs.size())) {
        return result;
    }
    double sum = 0.0;
    for (std::size_t i : inliers)
        sum += (transform.apply(pairs[i].from) - pairs[i].to).squaredNorm();
    result.found = true;
    result.transform = transform;
    result.inliers = inliers.size();
    result.rmse = std::sqrt(sum / static_cast<double>(inliers.size()));
    return result;
}

double pointSpread(const std::vector<PointPair>& pairs) {
    if (pairs.size() < 3) return 0.0;
    Eigen::Matrix3Xd from(3, pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        from.col(static_cast<Eigen::Index>(i)) = pairs[i].from;
    const Eigen::Matrix3Xd centred = from.colwise() - from.rowwise().mean();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spread(centred * centred.transpose());
    // The root mean square distance of the `from` points to their best plane: a cube's corners at
    // ±1 have eigenvalues of 8 over 8 points, giving 1. Rounding can make a vanishing eigenvalue
    // slightly negative, hence the clamp before the root.
    return std::sqrt(std::max(0.0, spread.eigenvalues()(0)) / static_cast<double>(pairs.size()));
}

RobustFit fitRigidRobust(const std::vector<PointPair>& pairs, const RobustFitOptions& options) {
    RobustFit result;
    result.pairs = pairs.size();
    if (pairs.size() < 3) return result;
    // A fixed seed makes repeated calls with the same pairs and options draw the same samples.
    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<std::size_t> pick(0, pairs.size() - 1);
    const double limit = options.inlierDistance * options.inlierDistance;

    auto consensus = [&](const RigidTransform& transform) {
        std::vector<std::size_t> inliers;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if ((transform.apply(pairs[i].from) - pairs[i].to).squaredNorm() <= limit)
                inliers.push_back(i);
        }
        return inliers;
    };

    std::vector<std::size_t> best;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        std::vector<std::size_t> sample;
        for (int tries = 0; sample.size() < 3 && tries < 30; ++tries) {
            const std::size_t candidate = pick(random);
            // Points of different moments span space better than three joints of one body.
            bool usable = true;
            for (std::size_t chosen : sample) {
                // The first 20 draws insist on different groups, the last 10 only on different
                // pairs, so pairs of a single moment can still fill a sample. A sample still short
                // after 30 is refused by fitIndices.
                if (chosen == candidate ||
                    (tries < 20 && pairs[chosen].group == pairs[candidate].group)) {
                    usable = false;
                }
            }
            if (usable) sample.push_back(candidate);
        }
        RigidTransform candidate;
        if (!fitIndices(pairs, sample, candidate)) continue;
        std::vector<std::size_t> inliers = consensus(candidate);
        if (inliers.size() > best.size()) best = std::move(inliers);
    }
    if (best.size() < 3 || static_cast<double>(best.size()) <
                               options.minInlierRatio * static_cast<double>(pairs.size())) {
        return result;
    }
    RigidTransform transform;
    if (!fitIndices(pairs, best, transform)) return result;
    // Refit on the consensus of the refined transform, which is usually a little larger.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::size_t> inliers = consensus(transform);
        RigidTransform refined;
        if (inliers.size() < 3 || !fitIndices(pairs, inliers, refined)) break;
        transform = refined;
        // Replaced even by a smaller set, since `best` must stay the set `transform` was fitted on
        // for the error and count below.
        best = std::move(inliers);
    }
    double sum = 0.0;
    for (std::size_t i : best) sum += (transform.apply(pairs[i].from) - pairs[i].to).squaredNorm();
    result.found = true;
    result.transform = transform;
    result.inliers = best.size();
    result.rmse = std::sqrt(sum / static_cast<double>(best.size()));
    return result;
}

}  // namespace quorvel::fusion
