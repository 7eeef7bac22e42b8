// The rig's sensors as fuse receives them live: each sensor samples the scene at its own frame
// phase, delivers a frame some milliseconds later (its own latency, which its timestamps cannot
// show), stamps it on its own steady clock (an arbitrary offset from fuse's) and the message
// reaches fuse after a transit that varies; frames are dropped as the sensor drops them. The
// messages come out in the order they arrive, carrying what the published user properties carry.
#pragma once

#include <cstdint>
#include <vector>

#include "fuse/fuse_session.h"
#include "rig_scene.h"
#include "virtual_sensor.h"

namespace quorvel::rig {

struct LiveTimingOptions {
    SceneOptions scene;
    std::uint64_t seed = 7;
    double maxPhaseMs = 33.0;      // each sensor's frames start at a phase in [0, this)
    double minLatencyMs = 10.0;    // from a frame's moment to its delivery on the sensor's PC
    double maxLatencyMs = 45.0;    // (each sensor's own, constant, with 1 ms of jitter)
    double meanTransitMs = 3.0;    // to fuse, exponential above 1 ms
    double clockSpreadS = 5000.0;  // each sensor's steady clock is this far off fuse's at most
    bool timestamps = true;        // false: messages without capture times (arrival only)
};

struct LiveMessages {
    std::vector<fuse::Incoming> messages;  // by arrival
    std::vector<double> latencyMs;         // per sensor, what its timestamps cannot show
    std::vector<double> phaseMs;
};

// The documents of every sensor over options.scene.seconds, timed as above; fuse's clock starts
// at 0 (arrivalUs).
LiveMessages liveMessages(std::vector<VirtualSensor>& sensors, const LiveTimingOptions& options);

}  // namespace quorvel::rig
