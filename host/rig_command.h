// `quorvel rig`: a simulated rig of several sensors around one space. Writes one recording per
// virtual sensor (what that sensor would have delivered) and the ground truth: the sensors'
// poses and the people's true joints, frame by frame.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::host {

struct RigOptions {
    int sensors = 4;
    std::string out;
    std::uint64_t seed = 1;
    double seconds = 20.0;  // the built-in scene's length
    int people = 3;         // the built-in scene's people (one alone for the first 10 s)
    double radius = 2.8;    // metres from the middle of the space to each sensor
    std::string recording;  // a recording's bodies as the scene instead; empty: built-in scene
};

// Exit status: 0 written, 1 when the recording or an output file fails.
int runRig(const RigOptions& options);

}  // namespace quorvel::host
