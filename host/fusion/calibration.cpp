#include "calibration.h"

#include <Eigen/SVD>
#include <cmath>
#include <cstdio>
#include <limits>

#include "back_to_front.h"

namespace quorvel::fusion {
namespace {

// A body with a back-to-front reading undone, as far as the feet tell; unknown readings keep
// their labels and are marked so that only centre-line joints of them are used.
Body labelsUndone(const Body& body, const std::optional<Eigen::Vector3d>& sensor, bool& certain) {
    const Reading reading = readingFromFeet(body, sensor);
    certain = reading != Reading::unknown;
    return reading == Reading::backToFront ? swappedLeftRight(body) : body;
}

}  // namespace

SensorCalibrator::SensorCalibrator(CalibrationOptions options)
    : options_(options), random_(options.fit.seed) {
    // Calibrators of several sensors refit at different moments rather than all in one.
    framesSinceFit_ =
        static_cast<int>(random_() % static_cast<std::uint64_t>(std::max(1, options_.refitEvery)));
    report_.problem = "no frames with one person seen by both yet";
}

void SensorCalibrator::load(const RigidTransform& transform, double rmse, int framesUsed) {
    report_.state = CalibrationState::calibrated;
    report_.transform = transform;
    report_.rmse = rmse;
    report_.framesUsed = framesUsed;
    report_.problem.clear();
}

void SensorCalibrator::add(const SensorFrame& sensor, const SensorFrame& reference) {
    std::vector<MovingBody> bodies;
    for (const Body& body : sensor.bodies) bodies.push_back(still(body, sensor.sensorPosition));
    add(bodies, reference);
}

void SensorCalibrator::add(const std::vector<MovingBody>& sensor, const SensorFrame& reference) {
    bool used = false;
    if (sensor.size() == 1 && reference.bodies.size() == 1) {
        addPairs(sensor[0], reference.bodies[0], reference.sensorPosition);
        used = true;
    } else if (calibrated()) {
        // Nearest reference body after the transform, each used once, within half a metre.
        std::vector<bool> taken(reference.bodies.size(), false);
        for (const MovingBody& body : sensor) {
            Eigen::Vector3d centre;
            if (!torsoCentre(body.body, centre)) continue;
            centre = report_.transform.apply(centre);
            int best = -1;
            double bestDistance = 0.5;
            for (std::size_t r = 0; r < reference.bodies.size(); ++r) {
                Eigen::Vector3d other;
                if (taken[r] || !torsoCentre(reference.bodies[r], other)) continue;
                const double distance = (other - centre).norm();
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = static_cast<int>(r);
                }
            }
            if (best < 0) continue;
            taken[static_cast<std::size_t>(best)] = true;
            addPairs(body, reference.bodies[static_cast<std::size_t>(best)],
                     reference.sensorPosition);
            used = true;
        }
    }
    if (!used) return;
    ++report_.framesUsed;
    ++framesSinceFit_;
    if (!calibrated()) ++framesWithoutFit_;
    const bool first = !calibrated() && report_.framesUsed >= options_.minFrames;
    if ((first && framesSinceFit_ >= std::min(options_.refitEvery, options_.minFrames)) ||
        framesSinceFit_ >= options_.refitEvery) {
        if (report_.framesUsed >= options_.minFrames) refit();
    }
}

void SensorCalibrator::addPairs(const MovingBody& moving, const Body& referenceBody,
                                const std::optional<Eigen::Vector3d>& referenceSensor) {
    bool referenceCertain = false;
    const Body& sensor = moving.body;
    Body reference = labelsUndone(referenceBody, referenceSensor, referenceCertain);
    bool allJoints = moving.labelsCertain && referenceCertain;
    if (calibrated() && !allJoints && moving.mirroredUsable) {
        // The current fit tells which labelling of the sensor's body matches the reference's.
        Body moved = sensor;
        for (Joint& joint : moved.joints) joint.position = report_.transform.apply(joint.position);
        if (swappedMatchesBetter(moved, reference)) reference = swappedLeftRight(reference);
        allJoints = true;
    }
    const std::int64_t group = report_.framesUsed;
    for (int k = 0; k < kJointCount; ++k) {
        if (!allJoints && mirroredJoint(k) != k) continue;
        if (sensor.joints[k].state != tracked || reference.joints[k].state != tracked) continue;
        const TimedPair pair{sensor.joints[k].position, moving.velocity[k],
                             reference.joints[k].position, group, report_.lag};
        ++pairsSeen_;
        if (pairs_.size() < options_.maxPairs) {
            pairs_.push_back(pair);
        } else {
            // Reservoir sampling: every pair seen so far is kept with the same chance.
            std::uniform_int_distribution<std::int64_t> slot(0, pairsSeen_ - 1);
            const std::int64_t chosen = slot(random_);
            if (chosen < static_cast<std::int64_t>(pairs_.size()))
                pairs_[static_cast<std::size_t>(chosen)] = pair;
        }
    }
}

const std::vector<PointPair>& SensorCalibrator::pairsAt(double lag) {
    moved_.clear();
    moved_.reserve(pairs_.size());
    for (const TimedPair& pair : pairs_)
        moved_.push_back({pair.from + pair.velocity * (lag - pair.lag), pair.to, pair.group});
    return moved_;
}

// How well a transform agrees with all the pairs: their mean squared distance, each at most the
// inlier distance (so that a few wrong pairs weigh as little as in the robust fit).
double SensorCalibrator::score(const std::vector<PointPair>& pairs,
                               const RigidTransform& transform) const {
    if (pairs.empty()) return std::numeric_limits<double>::infinity();
    const double limit = options_.fit.inlierDistance * options_.fit.inlierDistance;
    double sum = 0.0;
    for (const PointPair& pair : pairs)
        sum += std::min(limit, (transform.apply(pair.from) - pair.to).squaredNorm());
    return sum / static_cast<double>(pairs.size());
}

// The lag at which the pairs agree best with a rigid fit (refined from `transform` at each lag
// tried): from `lag`, each step tried either way while it improves (at most maxMoves times),
// then a smaller step. Pairs are moved along their joint's velocity, which is measured from
// frames other than those the joint was read from, so that the sensor's noise in the joint is
// not moved with it. Moving them still adds the velocity's noise and the error of a straight
// line (a joint that speeds up or turns), more the further they are moved: a lag far from the
// one the pairs were read at (none before the first fit) scores a little worse than it is, and
// the search leans towards it; each later fit reads the pairs at the lag found before.
double SensorCalibrator::searchLag(double lag, RigidTransform transform,
                                   const std::vector<double>& steps, int maxMoves) {
    auto scoreAt = [&](double at, RigidTransform& fitted) {
        const std::vector<PointPair>& pairs = pairsAt(at);
        const RobustFit fit = refineRigid(pairs, fitted, options_.fit);
        if (!fit.found) return std::numeric_limits<double>::infinity();
        fitted = fit.transform;
        return score(pairs, fit.transform);
    };
    double best = scoreAt(lag, transform);
    for (double step : steps) {
        for (int moves = 0; moves < maxMoves; ++moves) {
            bool moved = false;
            for (double direction : {-1.0, 1.0}) {
                const double next = lag + direction * step;
                if (std::abs(next) > options_.maxLag) continue;
                RigidTransform fitted = transform;
                const double value = scoreAt(next, fitted);
                // Better by 0.3% at least: noise does not move it, nor do pairs without
                // motion (a lag of a frame or more changes the score by far more).
                if (value < best * (1.0 - 3e-3)) {
                    best = value;
                    lag = next;
                    transform = fitted;
                    moved = true;
                    break;
                }
            }
            if (!moved) break;
        }
    }
    return lag;
}

void SensorCalibrator::refit() {
    framesSinceFit_ = 0;
    report_.pairs = pairs_.size();
    RobustFitOptions fitOptions = options_.fit;
    fitOptions.seed = random_();
    // Once calibrated, refinement starts from the current fit and lag: the lag is searched
    // around it, then the pairs the fit agrees with at that lag are fitted again by least
    // squares (cheap); the full robust search runs only until the first fit. A refit replaces
    // the calibration only when it agrees with the same pairs at least as well.
    RobustFit fit;
    double lag = report_.lag;
    double currentScore = std::numeric_limits<double>::infinity();
    if (calibrated()) {
        // At most 10 ms a refit (a refit a second follows a drifting lag), so that it stays
        // a few least-squares fits.
        lag = searchLag(report_.lag, report_.transform, {0.004, 0.001}, 2);
        const std::vector<PointPair>& pairs = pairsAt(lag);
        currentScore = score(pairs, report_.transform);
        fit = refineRigid(pairs, report_.transform, fitOptions);
    } else {
        fit = fitRigidRobust(pairsAt(lag), fitOptions);
        if (fit.found) {
            lag = searchLag(lag, fit.transform, {0.032, 0.008, 0.002, 0.0005}, 8);
            fit = refineRigid(pairsAt(lag), fit.transform, fitOptions);
        }
    }
    const std::vector<PointPair>& pairs = pairsAt(lag);
    char problem[160];
    if (!fit.found) {
        std::snprintf(problem, sizeof problem, "no rigid fit agrees with half of %zu joint pairs",
                      pairs_.size());
    } else if (fit.rmse > options_.maxRmse) {
        std::snprintf(problem, sizeof problem, "fit RMSE %.1f mm is above the limit of %.1f mm",
                      fit.rmse * 1000.0, options_.maxRmse * 1000.0);
    } else if (pointSpread(pairs) < options_.minSpread) {
        std::snprintf(problem, sizeof problem,
                      "the joints seen by both do not span space yet (%.0f mm across)",
                      pointSpread(pairs) * 1000.0);
    } else if (calibrated() && !(score(pairs, fit.transform) <= currentScore)) {
        // Worse than the calibration on the same pairs: kept as it is.
        return;
    } else {
        // Each fit uses every pair kept so far, so the best of them is the best estimate.
        report_.transform = fit.transform;
        report_.rmse = fit.rmse;
        report_.lag = lag;
        report_.state = CalibrationState::calibrated;
        report_.problem.clear();
        framesWithoutFit_ = 0;
        return;
    }
    if (!calibrated()) {
        report_.problem = problem;
        if (framesWithoutFit_ >= options_.giveUpFrames) report_.state = CalibrationState::failed;
    }
}

}  // namespace quorvel::fusion
