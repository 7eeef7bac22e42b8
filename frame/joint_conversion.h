// One joint's camera-space position and orientation turned into the document's location and
// rotation: the mirror setting, the optional floor-aligned space, and horizontal coordinates
// relative to the run's root basis.
#pragma once

#include "frame_state.h"
#include "sensor_runtime.h"

// The rotation into floor-aligned space that a frame's floor plane defines. It is the same
// for every joint of a frame, so it is worked out once per frame.
struct FloorTransform {
    float cosine;
    float sine;
    float height;  // the plane's w: the sensor's distance to the floor, metres
};

FloorTransform floorTransformOf(const Vector4& floorClipPlane) noexcept;

struct JointValues {
    float location[3];  // x, y, z, metres
    float rotation[4];  // x, y, z, w
};

// Converts one joint, in single precision and in the order written. The first joint converted
// in a run sets the root basis (and writes the basis line).
JointValues convertJoint(const CameraSpacePoint& position, const Vector4& orientation,
                         const FloorTransform& floor, FrameState& state) noexcept;
