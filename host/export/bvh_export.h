// BVH export of one body: the 25-joint hierarchy rooted at SpineBase (thumbs on the hands),
// a rest pose standing in a T-pose with each bone as long as its mean length over the body's
// frames, and per frame the rotation of every joint and the position of the root, in
// centimetres, in the sensor's axes (y up).
//
// A joint's rotation turns its bone towards its main child. It comes from the joint
// orientation the runtime reports (whose y axis runs along the bone, its twist kept), aligned
// exactly onto the bone as the positions show it; an orientation that is unusable (not a unit
// quaternion, or far from the bone) gives way to the smallest rotation from the rest pose.
// The side branches (shoulders, hips, thumbs) keep their place through position channels of
// their own, so that every joint lands where the input has it whatever the body's proportions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "body_frame_reader.h"

namespace quorvel::host {

struct BvhFrame {
    double seconds = 0.0;
    double position[kExportJoints][3];  // metres
    double rotation[kExportJoints][4];  // x, y, z, w
};

struct BvhBody {
    std::int64_t id = 0;
    std::vector<BvhFrame> frames;
};

// Adds the frame's body to the collected body (non-finite positions keep the previous
// frame's values).
void appendBvhFrame(BvhBody& body, const ExportBody& input, double seconds);

// The whole BVH text of the body.
std::string bvhText(const BvhBody& body);

}  // namespace quorvel::host
