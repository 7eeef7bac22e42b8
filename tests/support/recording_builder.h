// Small recordings made by the test that needs them, written as JSON Lines to a temporary file
// for the simulated runtime to load.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RecordedJoint {
    float x = 0.0f, y = 0.0f, z = 2.0f;
    std::int64_t state = 2;
};

struct RecordedBody {
    bool tracked = true;
    std::uint64_t id = 1;
    std::array<RecordedJoint, 25> joints{};
    std::array<std::array<float, 4>, 25> orientations{};
    std::int64_t handLeft = 0, handRight = 0;
    std::vector<std::string> fail;
};

struct RecordedFrame {
    std::optional<double> t;
    std::array<float, 4> floorClipPlane{0.0f, 1.0f, 0.0f, 0.9f};
    std::vector<RecordedBody> bodies;
    std::vector<std::string> fail;
};

// A standing person facing the sensor, about 2 m away, hands down (or up in a T-pose).
RecordedBody standingBody(std::uint64_t id, bool tPose = false);

// One JSON line of the recording format for the frame.
std::string recordingLine(const RecordedFrame& frame);

// Writes the frames to a fresh temporary file and returns its path; removed at exit.
std::string writeRecording(const std::vector<RecordedFrame>& frames);
