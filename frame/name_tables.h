// The names the frame document uses for joints, tracking states and hand states, indexed by
// the runtime's values.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int kJointCount = 25;

inline constexpr std::string_view jointNames[kJointCount] = {
    "SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
    "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
    "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
    "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
    "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight",
};

inline constexpr std::string_view trackingStateNames[] = {"Not Tracked", "Inferred", "Tracked"};
inline constexpr std::string_view handStateNames[] = {"Unknown", "Not Tracked", "Open", "Closed",
                                                      "Lasso"};

// What a value outside a table is written as: the runtime promises only the table's values.
inline constexpr std::string_view kUnknownStateName = "Unknown";

inline constexpr int kTrackingStateCount = 3;
inline constexpr int kHandStateCount = 5;

// Index of the name for a runtime value: the value itself when it is in the table, otherwise
// the slot just past the table, which holds kUnknownStateName.
constexpr int trackingStateIndex(std::int32_t state) {
    return state >= 0 && state < kTrackingStateCount ? state : kTrackingStateCount;
}
constexpr int handStateIndex(std::int32_t state) {
    return state >= 0 && state < kHandStateCount ? state : kHandStateCount;
}

constexpr std::string_view trackingStateName(std::int32_t state) {
    const int index = trackingStateIndex(state);
    return index < kTrackingStateCount ? trackingStateNames[index] : kUnknownStateName;
}
constexpr std::string_view handStateName(std::int32_t state) {
    const int index = handStateIndex(state);
    return index < kHandStateCount ? handStateNames[index] : kUnknownStateName;
}
