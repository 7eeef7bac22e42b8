#include "calibration.h"

#include <cmath>
#include <cstdio>

#include "back_to_front.h"

namespace quorvel::fusion {
namespace {

// A body with a back-to-front reading undone, as far as the feet tell; unknown readings keep
// their labels and are marked so that only centre-line joints of them are used.
Body labelsUndone(const Body& body, bool& certain) {
    const Reading reading = readingFromFeet(body);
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
    bool used = false;
    if (sensor.bodies.size() == 1 && reference.bodies.size() == 1) {
        addPairs(sensor.bodies[0], reference.bodies[0]);
        used = true;
    } else if (calibrated()) {
        // Nearest reference body after the transform, each used once, within half a metre.
        std::vector<bool> taken(reference.bodies.size(), false);
        for (const Body& body : sensor.bodies) {
            Eigen::Vector3d centre;
            if (!torsoCentre(body, centre)) continue;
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
            addPairs(body, reference.bodies[static_cast<std::size_t>(best)]);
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

void SensorCalibrator::addPairs(const Body& sensorBody, const Body& referenceBody) {
    bool sensorCertain = false;
    bool referenceCertain = false;
    const Body sensor = labelsUndone(sensorBody, sensorCertain);
    Body reference = labelsUndone(referenceBody, referenceCertain);
    bool allJoints = sensorCertain && referenceCertain;
    if (calibrated() && !allJoints) {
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
        const PointPair pair{sensor.joints[k].position, reference.joints[k].position, group};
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

void SensorCalibrator::refit() {
    framesSinceFit_ = 0;
    report_.pairs = pairs_.size();
    RobustFitOptions fitOptions = options_.fit;
    fitOptions.seed = random_();
    // Once calibrated, refinement starts from the current fit: the pairs it agrees with, fitted
    // again by least squares (cheap); the full robust search runs only until the first fit.
    const RobustFit fit = calibrated() ? refineRigid(pairs_, report_.transform, fitOptions)
                                       : fitRigidRobust(pairs_, fitOptions);
    char problem[160];
    if (!fit.found) {
        std::snprintf(problem, sizeof problem, "no rigid fit agrees with half of %zu joint pairs",
                      pairs_.size());
    } else if (fit.rmse > options_.maxRmse) {
        std::snprintf(problem, sizeof problem, "fit RMSE %.1f mm is above the limit of %.1f mm",
                      fit.rmse * 1000.0, options_.maxRmse * 1000.0);
    } else if (pointSpread(pairs_) < options_.minSpread) {
        std::snprintf(problem, sizeof problem,
                      "the joints seen by both do not span space yet (%.0f mm across)",
                      pointSpread(pairs_) * 1000.0);
    } else {
        // Each fit uses every pair kept so far, so the newest is the best estimate.
        report_.transform = fit.transform;
        report_.rmse = fit.rmse;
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
