// One recording line from the records of one frame, in the simulator's recording format.
#pragma once

#include <string>

#include "recording.h"

namespace quorvel::host {

// Appends the frame's line with its line feed: "t", "floorClipPlane", the first bodyCount
// slots of bodies, and "fail" for calls that failed. Floats are written in the fewest digits
// that read back to the same float, -0 as -0.0, non-finite values as "NaN", "Infinity" and
// "-Infinity".
void appendRecordingLine(std::string& out, const sim::FrameRecord& frame, const sim::BodyRecord* bodies);

}  // namespace quorvel::host
