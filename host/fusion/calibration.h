// Calibrates one sensor to the reference sensor from the people both see, with no markers:
// pairs of the same joint, tracked by both at the same moment (the sensor's joints read at the
// reference's instant, see time_alignment.h), collected frame by frame; a robust rigid fit over
// them, accepted only under an RMSE limit and when the points span space, and fitted again as
// more frames come. What the clocks cannot tell (a sensor delivering its frames later than the
// reference after the same moment) is measured too: the lag at which the fit agrees best,
// each pair moved along its joint's velocity to it. A refit replaces the calibration only when
// it agrees with the same pairs at least as well as the calibration does.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rigid_fit.h"
#include "skeleton.h"
#include "time_alignment.h"

namespace quorvel::fusion {

struct CalibrationOptions {
    double maxRmse = 0.04;        // metres: above this a fit is not accepted
    int minFrames = 30;           // frames with a matched body before the first fit
    double minSpread = 0.05;      // metres: smallest extent of the points (see pointSpread)
    std::size_t maxPairs = 2000;  // a uniform sample of all pairs is kept past this
    int refitEvery = 30;          // frames between fits
    int giveUpFrames = 240;       // frames without an accepted fit before it is reported failed
    double maxLag = 0.5;          // seconds: the sensor's lag behind the reference searched within
    RobustFitOptions fit;
};

enum class CalibrationState { collecting, calibrated, failed };

struct CalibrationReport {
    CalibrationState state = CalibrationState::collecting;
    RigidTransform transform;  // sensor frame to reference frame
    double rmse = 0.0;
    double lag = 0.0;  // seconds: the sensor's frames show a moment this much after its time
    int framesUsed = 0;
    std::size_t pairs = 0;
    std::string problem;  // why it is not calibrated (collecting or failed)
};

class SensorCalibrator {
public:
    explicit SensorCalibrator(CalibrationOptions options = {});

    // One moment as this sensor and the reference saw it (each in its own frame): the sensor's
    // bodies read at the reference frame's time plus lag(). Bodies are matched when each sees
    // exactly one, or, once calibrated, by distance after the transform.
    void add(const std::vector<MovingBody>& sensor, const SensorFrame& reference);
    // The same with a sensor frame taken at the reference's instant.
    void add(const SensorFrame& sensor, const SensorFrame& reference);
    // Where the sensor's frames are to be read for a reference frame at time t: t + lag().
    double lag() const { return report_.lag; }
    // A calibration loaded from a file: used at once and refined from here on.
    void load(const RigidTransform& transform, double rmse, int framesUsed);

    bool calibrated() const { return report_.state == CalibrationState::calibrated; }
    const CalibrationReport& report() const { return report_; }

private:
    // A pair as collected: the sensor's joint, its velocity and the lag it was read at.
    struct TimedPair {
        Eigen::Vector3d from;
        Eigen::Vector3d velocity;
        Eigen::Vector3d to;
        std::int64_t group = 0;
        double lag = 0.0;
    };
    // referenceSensor: where the reference sensor is in its frame (SensorFrame::sensorPosition).
    void addPairs(const MovingBody& sensor, const Body& reference,
                  const std::optional<Eigen::Vector3d>& referenceSensor);
    void refit();
    // The pairs moved to a lag; valid until the next call.
    const std::vector<PointPair>& pairsAt(double lag);
    double score(const std::vector<PointPair>& pairs, const RigidTransform& transform) const;
    double searchLag(double lag, RigidTransform transform, const std::vector<double>& steps,
                     int maxMoves);

    CalibrationOptions options_;
    CalibrationReport report_;
    std::vector<TimedPair> pairs_;
    std::vector<PointPair> moved_;  // pairsAt's, kept so that a refit allocates none for them
    std::int64_t pairsSeen_ = 0;
    int framesSinceFit_ = 0;
    int framesWithoutFit_ = 0;
    std::mt19937_64 random_;
};

}  // namespace quorvel::fusion
