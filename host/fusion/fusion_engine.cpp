#include "fusion_engine.h"

#include <algorithm>
#include <cmath>

#include "back_to_front.h"

namespace quorvel::fusion {

FusionEngine::FusionEngine(int sensorCount, FusionOptions options)
    : options_(options),
      excluded_(static_cast<std::size_t>(sensorCount), false),
      tracker_(options.tracker),
      histories_(static_cast<std::size_t>(sensorCount)),
      learntUpTo_(static_cast<std::size_t>(sensorCount), -1e300),
      motions_(static_cast<std::size_t>(sensorCount)) {
    for (int s = 0; s < sensorCount; ++s) {
        CalibrationOptions calibration = options.calibration;
        calibration.fit.seed += static_cast<std::uint64_t>(s) * 1000003u;
        calibrators_.emplace_back(calibration);
    }
}

FusedFrame FusionEngine::fuse(const std::vector<const SensorFrame*>& frames, double time) {
    learn(frames);
    return fuseOnly(frames, time);
}

void FusionEngine::learn(const std::vector<const SensorFrame*>& frames) {
    const int count = static_cast<int>(std::min(frames.size(), calibrators_.size()));
    if (count == 0) return;
    const SensorFrame* reference = !excluded_[0] ? frames[0] : nullptr;
    if (reference != nullptr &&
        (references_.empty() || reference->time > references_.back().time)) {
        references_.push_back(*reference);
        while (references_.size() > 30) references_.pop_front();
    }
    std::vector<MovingBody> bodies;
    for (int s = 1; s < count; ++s) {
        const SensorFrame* frame = frames[static_cast<std::size_t>(s)];
        const auto index = static_cast<std::size_t>(s);
        if (frame == nullptr || excluded_[index]) continue;
        FrameHistory& history = histories_[index];
        history.add(*frame);
        SensorCalibrator& calibrator = calibrators_[index];
        // Each reference frame once, as soon as this sensor's frames pass its instant; those
        // whose instant fell between frames too far apart (a dropped frame or two) are skipped.
        for (const SensorFrame& moment : references_) {
            if (moment.time <= learntUpTo_[index]) continue;
            const double instant = moment.time + calibrator.lag();
            // Read once a frame after those around the instant came (for the velocity).
            if (instant > history.beforeNewest() + 1e-6) break;
            learntUpTo_[index] = moment.time;
            if (instant < history.oldest() - 1e-6) continue;
            if (history.bodiesAt(instant, bodies)) calibrator.add(bodies, moment);
        }
    }
}

FusedFrame FusionEngine::fuseOnly(const std::vector<const SensorFrame*>& frames, double time) {
    FusedFrame result;
    result.time = time;
    const int count = static_cast<int>(std::min(frames.size(), calibrators_.size()));
    // Each frame's instant on the reference's clock, and the moment's: the latest of them, so
    // that the others are carried forward by less than a frame period and none far ahead.
    const auto instantOf = [&](int s) {
        return frames[static_cast<std::size_t>(s)]->time - (s == 0 ? 0.0 : calibrator(s).lag());
    };
    const auto fused = [&](int s) {
        return frames[static_cast<std::size_t>(s)] != nullptr &&
               !excluded_[static_cast<std::size_t>(s)] && usable(s);
    };
    bool anyFrame = false;
    for (int s = 0; s < count; ++s) {
        if (!fused(s)) continue;
        result.time = anyFrame ? std::max(result.time, instantOf(s)) : instantOf(s);
        anyFrame = true;
    }

    std::vector<SensorBody>& bodies = bodies_;
    bodies.clear();
    for (int s = 0; s < count; ++s) {
        if (!fused(s)) continue;
        const SensorFrame* frame = frames[static_cast<std::size_t>(s)];
        result.sensorsUsed.push_back(s);
        const double ahead = std::clamp(result.time - instantOf(s), 0.0, options_.maxAhead);
        BodyMotion& motion = motions_[static_cast<std::size_t>(s)];
        const RigidTransform transform =
            s == 0 ? RigidTransform{} : calibrator(s).report().transform;
        // The rotation as a quaternion once for all the joints (it is what apply() uses).
        const Eigen::Quaterniond turn(transform.rotation);
        for (const Body& own : frame->bodies) {
            SensorBody& entry = bodies.emplace_back();
            entry.sensor = s;
            // Read back to front is decided in the sensor's own frame, before moving the body.
            // Feet that tell it only just are a first guess: a body of the same person whose
            // feet told it beyond doubt, or else the person's fused body, has the last word (the
            // tracker compares them).
            const std::optional<double> depth = feetDepth(own, frame->sensorPosition);
            const Reading reading = readingFromDepth(depth);
            entry.labelsKnown = readingFromDepth(depth, kFeetSure) != Reading::unknown;
            entry.feetClearance = entry.labelsKnown ? std::abs(*depth) : 0.0;
            entry.body = own;
            if (reading == Reading::backToFront) swapLeftRight(entry.body);
            motion.carry(entry.body, reading, frame->time, ahead);
            for (int k = 0; k < kJointCount; ++k) {
                entry.body.joints[k].position = transform.apply(entry.body.joints[k].position);
                entry.body.rotations[k] = turn * entry.body.rotations[k];
            }
        }
    }

    const std::vector<std::uint64_t> ids = tracker_.associate(bodies, result.time);
    // The people in order of their ids, each once.
    std::vector<std::uint64_t>& order = order_;
    order.clear();
    for (std::uint64_t id : ids) {
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    }
    std::sort(order.begin(), order.end());
    result.people.reserve(order.size());
    for (std::uint64_t id : order) {
        FusedPerson& person = result.people.emplace_back();
        std::vector<WeightedBody>& parts = parts_;
        parts.clear();
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            if (ids[b] != id) continue;
            parts.push_back({&bodies[b].body, 1.0});
            person.sensors.push_back(bodies[b].sensor);
        }
        person.body = fuseBodies(parts, options_.joints, jointSpace_);
        person.body.id = id;
        tracker_.setFused(id, person.body);
    }
    return result;
}

}  // namespace quorvel::fusion
