// What frame processing reads and writes across frames: the run's settings, frame
// bookkeeping, the root basis, the T-pose registry and the last fully tracked count.
#pragma once

#include <cstdint>

#include "sensor_runtime.h"

struct SensorSettings {
    bool mirror = false;      // true: left-right sense kept as delivered
    bool tPoseStart = false;  // true: a body is admitted only after its T-pose
    bool worldSpace = false;  // true: locations in floor-aligned space
};

inline constexpr float kUnsetBasisZ = -1.0f;
inline constexpr float kUnmeasuredHeight = -1.0f;
inline constexpr int kRegistrySlots = 6;

struct FrameState {
    SensorSettings runSettings;
    float cameraHeight = 0.0f;  // metres
    bool heightCaptured = false;
    std::int32_t frameNumber = 0;
    bool trackingStarted = false;
    float basisX = 0.0f;  // the root basis, metres; basisZ == kUnsetBasisZ means unset
    float basisZ = 0.0f;
    std::uint64_t tPoseRegistry[kRegistrySlots] = {};  // 0 marks a free slot; never cleared
    std::int32_t lastFullyTrackedCount = 0;            // never reset

    // The reset at the start of every run.
    void beginRun(const SensorSettings& settings) {
        runSettings = settings;
        basisZ = kUnsetBasisZ;
        trackingStarted = false;
        frameNumber = 0;
        heightCaptured = false;
    }
};

// One body frame as the worker hands it over; the worker owns the handles.
struct FrameSnapshot {
    UINT bodyCount;
    IBody* bodies[BODY_COUNT];
    Vector4 floorClipPlane;
};
