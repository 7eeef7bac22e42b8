// frame/'s one public header. One body frame turned into a frame document: frame bookkeeping,
// admission of bodies (with the T-pose gate), joint conversion, the fully tracked count, and
// the document text. A pure step over the state it is given: what the frame does to the
// outside world is the caller's to carry out. The diagnostic lines are handed to a function
// the caller gives; whether to beep and whether to deliver the document is returned.
#pragma once

#include <cstddef>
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

// Where the run's horizontal coordinates are measured from: set by the first joint converted
// in a run; basisZ == kUnsetBasisZ means unset.
struct RootBasis {
    float basisX = 0.0f;  // metres
    float basisZ = 0.0f;
};

// What frame processing reads and writes across frames: the run's settings, frame
// bookkeeping, the root basis, the T-pose registry and the last fully tracked count.
struct FrameState {
    SensorSettings runSettings;
    float cameraHeight = 0.0f;  // metres
    bool heightCaptured = false;
    std::int32_t frameNumber = 0;
    bool trackingStarted = false;
    RootBasis rootBasis;
    std::uint64_t tPoseRegistry[kRegistrySlots] = {};  // 0 marks a free slot; never cleared
    std::int32_t lastFullyTrackedCount = 0;            // never reset

    // The reset at the start of every run.
    void beginRun(const SensorSettings& settings) {
        runSettings = settings;
        rootBasis.basisZ = kUnsetBasisZ;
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

// Characters of the document buffer: the widest possible document (six bodies whose every
// number takes the most characters a float prints as) and the room the writer's block copies
// use past it. Checked against the document format where it is defined.
inline constexpr std::size_t kDocumentBufferSize = 65131;

// Receives one finished diagnostic line (for standard output, its "\n" included), at the
// moment the frame writes it.
using WriteLine = void (*)(const char* line);

// What the caller carries out after the frame, in this order: the beep, then the delivery.
struct FrameOutcome {
    bool beep = false;     // the fully tracked count changed: play the default beep
    bool deliver = false;  // at least one body was admitted: hand documentBuffer to the host
};

// documentBuffer: kDocumentBufferSize characters; the document is written from its start.
// The lines are written through writeLine as they arise, before the function returns. Runs on
// the worker thread only.
[[nodiscard]] FrameOutcome processBodyFrame(const FrameSnapshot& snapshot, FrameState& state,
                                            char* documentBuffer, WriteLine writeLine) noexcept;
