// A plain reference writer of the frame document: every fragment with snprintf, exactly as
// the format reads, so that the fast writer can be compared with it character for character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReferenceJoint {
    std::int32_t state = 2;
    float location[3] = {};
    float rotation[4] = {};
};

struct ReferenceBody {
    std::uint64_t id = 0;
    ReferenceJoint joints[25];
    std::int32_t handLeft = 0;
    std::int32_t handRight = 0;
};

struct ReferenceFrame {
    float floor[4] = {};
    float cameraHeight = 0.0f;
    std::int32_t frameNumber = 0;
    std::vector<ReferenceBody> bodies;
};

// The joint names in JointType order, written out here rather than taken from the library,
// so that a mistake in the library's table shows.
extern const char* const kReferenceJointNames[25];

// "%.3f" of the value widened to double, "null" when it is not finite.
std::string referenceNumber(float value);

std::string referenceDocument(const ReferenceFrame& frame);
