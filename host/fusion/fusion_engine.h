// Fusion of one moment: the sensors' frames, aligned in time, go in; each non-reference
// sensor's calibrator learns from it, the bodies of calibrated sensors are moved into the
// reference frame, back-to-front readings are undone, bodies are associated with fused people
// and each person's joints are fused. A sensor that is not calibrated is left out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "joint_fusion.h"
#include "people_tracker.h"
#include "skeleton.h"
#include "time_alignment.h"

namespace quorvel::fusion {

struct FusionOptions {
    CalibrationOptions calibration;
    TrackerOptions tracker;
    JointFusionOptions joints;
    // Seconds a sensor's joints are carried at most to the moment's instant (see BodyMotion).
    double maxAhead = 0.05;
};

struct FusedPerson {
    Body body;                 // id: the fused id
    std::vector<int> sensors;  // the sensors whose bodies went in
};

struct FusedFrame {
    // The instant its joints are of: the latest its frames were taken at, on the reference's
    // clock (each frame's time less its sensor's lag); the time given when there is no frame.
    double time = 0.0;
    std::vector<FusedPerson> people;
    std::vector<int> sensorsUsed;  // calibrated sensors that had a frame at this moment
};

class FusionEngine {
public:
    // Sensor 0 is the reference.
    FusionEngine(int sensorCount, FusionOptions options = {});

    // frames[s]: sensor s's frame at this moment, or none (it sent nothing, or was left out).
    // Each calibrator learns from the moment first, then the moment is fused: every sensor's
    // joints carried to the moment's instant (the latest its frames were taken at), from that
    // sensor's previous frame, then associated and fused.
    FusedFrame fuse(const std::vector<const SensorFrame*>& frames, double time);
    // The same in two steps, so that a fused moment can go out before its calibration work is
    // done: fuseOnly with the calibrations as they are, then learn from the same frames (the
    // next moment is fused with what was learnt). learn keeps each sensor's recent frames and
    // gives a calibrator each reference frame once the sensor's frames reach its instant (plus
    // the sensor's lag), with the sensor's bodies read at that instant.
    FusedFrame fuseOnly(const std::vector<const SensorFrame*>& frames, double time);
    void learn(const std::vector<const SensorFrame*>& frames);

    SensorCalibrator& calibrator(int sensor) {
        return calibrators_[static_cast<std::size_t>(sensor)];
    }
    const SensorCalibrator& calibrator(int sensor) const {
        return calibrators_[static_cast<std::size_t>(sensor)];
    }
    // Whether a sensor's bodies are fused: the reference always, others once calibrated.
    bool usable(int sensor) const { return sensor == 0 || calibrator(sensor).calibrated(); }
    // Leaves a sensor out (its documents are malformed, or it is stale) or takes it back.
    void setExcluded(int sensor, bool excluded) {
        excluded_[static_cast<std::size_t>(sensor)] = excluded;
    }

private:
    FusionOptions options_;
    std::vector<SensorCalibrator> calibrators_;
    std::vector<bool> excluded_;
    PeopleTracker tracker_;
    std::vector<FrameHistory> histories_;  // by sensor (the reference's unused)
    std::deque<SensorFrame> references_;   // the reference's recent frames
    std::vector<double> learntUpTo_;       // by sensor: the last reference time given
    std::vector<BodyMotion> motions_;      // by sensor: its bodies of the last frame fused
    // Working space of fuseOnly, kept from moment to moment so that it allocates only while
    // it grows.
    std::vector<SensorBody> bodies_;
    std::vector<std::uint64_t> order_;
    std::vector<WeightedBody> parts_;
    JointFusionSpace jointSpace_;
};

}  // namespace quorvel::fusion
