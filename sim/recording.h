// What the simulated runtime plays: frames and their bodies in delivery order, as the loader
// fills them from a recording file and as the default session generator builds them.
#pragma once

#include "sensor_runtime.h"

#include <cstdint>
#include <vector>

namespace quorvel::sim {

// Calls that a recording can make fail, one bit each.
enum FrameFailure : std::uint8_t {
    kFailFloorClipPlane = 1u << 0,
    kFailBodyData = 1u << 1,
};

enum BodyFailure : std::uint8_t {
    kFailIsTracked = 1u << 0,
    kFailTrackingId = 1u << 1,
    kFailJoints = 1u << 2,
    kFailOrientations = 1u << 3,
    kFailHandLeft = 1u << 4,
    kFailHandRight = 1u << 5,
};

struct BodyRecord {
    bool tracked = false;
    std::uint8_t failures = 0;
    UINT64 trackingId = 0;
    HandState handLeft = HandState_Unknown;
    HandState handRight = HandState_Unknown;
    Joint joints[JointType_Count];
    JointOrientation orientations[JointType_Count];
};

// A body slot that holds no one: not tracked, zero values, joint k labelled JointType k.
BodyRecord untrackedBody();

struct FrameRecord {
    double t = 0.0;  // milliseconds after the run's first AcquireLatestFrame (real time)
    Vector4 floorClipPlane{0.0f, 0.0f, 0.0f, 0.0f};
    std::uint8_t failures = 0;
    std::uint8_t bodyCount = 0;   // slots given; the rest of the six are untracked
    std::uint32_t firstBody = 0;  // index of slot 0 in Recording::bodies
};

struct Recording {
    std::vector<FrameRecord> frames;
    std::vector<BodyRecord> bodies;
    // When each frame becomes available in real time: t made non-decreasing (a frame never
    // arrives before the one in front of it; a NaN t keeps the previous time).
    std::vector<double> availableAt;
    // Length of one pass in real time when looping: the last frame's time plus one frame step.
    double loopPeriodMs = 0.0;
    bool defaultSession = false;

    // Fills availableAt and loopPeriodMs from the frames' t.
    void finishTiming();
};

inline constexpr double kFrameStepMs = 33.333;

}  // namespace quorvel::sim
