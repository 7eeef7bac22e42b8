// Calibrates one sensor to the reference sensor from the people both see, with no markers:
// pairs of the same joint, tracked by both at the same moment, collected frame by frame; a
// robust rigid fit over them, accepted only under an RMSE limit and when the points span
// space, and fitted again as more frames come.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rigid_fit.h"
#include "skeleton.h"

namespace quorvel::fusion {

struct CalibrationOptions {
    double maxRmse = 0.04;        // metres: above this a fit is not accepted
    int minFrames = 30;           // frames with a matched body before the first fit
    double minSpread = 0.05;      // metres: smallest extent of the points (see pointSpread)
    std::size_t maxPairs = 2000;  // a uniform sample of all pairs is kept past this
    int refitEvery = 30;          // frames between fits
    int giveUpFrames = 240;       // frames without an accepted fit before it is reported failed
    RobustFitOptions fit;
};

enum class CalibrationState { collecting, calibrated, failed };

struct CalibrationReport {
    CalibrationState state = CalibrationState::collecting;
    RigidTransform transform;  // sensor frame to reference frame
    double rmse = 0.0;
    int framesUsed = 0;
    std::size_t pairs = 0;
    std::string problem;  // why it is not calibrated (collecting or failed)
};

class SensorCalibrator {
public:
    explicit SensorCalibrator(CalibrationOptions options = {});

    // One moment as this sensor and the reference saw it (each in its own frame). Bodies are
    // matched when each sees exactly one, or, once calibrated, by distance after the transform.
    void add(const SensorFrame& sensor, const SensorFrame& reference);
    // A calibration loaded from a file: used at once and refined from here on.
    void load(const RigidTransform& transform, double rmse, int framesUsed);

    bool calibrated() const { return report_.state == CalibrationState::calibrated; }
    const CalibrationReport& report() const { return report_; }

private:
    void addPairs(const Body& sensor, const Body& reference);
    void refit();

    CalibrationOptions options_;
    CalibrationReport report_;
    std::vector<PointPair> pairs_;
    std::int64_t pairsSeen_ = 0;
    int framesSinceFit_ = 0;
    int framesWithoutFit_ = 0;
    std::mt19937_64 random_;
};

}  // namespace quorvel::fusion
