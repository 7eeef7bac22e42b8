// The names a body document gives joints, tracking states and hand states, indexed by their
// numbers: joint 0 is "SpineBase", tracking state 2 "Tracked", hand state 3 "Closed".
#pragma once

namespace quorvel::host {

inline constexpr int kBodyJoints = 25;
inline constexpr const char* kJointNames[kBodyJoints] = {
    "SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
    "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
    "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
    "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
    "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight"};
inline constexpr const char* kStateNames[3] = {"Not Tracked", "Inferred", "Tracked"};
inline constexpr const char* kHandNames[5] = {"Unknown", "Not Tracked", "Open", "Closed", "Lasso"};

}  // namespace quorvel::host
