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

// Sets the root basis from the first joint converted in a run and writes the basis line.
void setRootBasis(float x, float z, FrameState& state) noexcept;

// Converts one joint, in single precision and in the order written. The first joint converted
// in a run sets the root basis (and writes the basis line). Inline: frame processing calls it
// for every joint of every body.
inline JointValues convertJoint(const CameraSpacePoint& position, const Vector4& orientation,
                                const FloorTransform& floor, FrameState& state) noexcept {
    float x = position.X;
    float y = position.Y;
    float z = position.Z;
    float qx = orientation.x;
    float qy = orientation.y;
    float qz = orientation.z;
    const float qw = orientation.w;

    if (!state.runSettings.mirror) {
        x = -x;
        qy = -qy;
        qz = -qz;
    }

    if (state.runSettings.worldSpace) {
        // Each step rounded to single precision in this order; z uses the converted height.
        const float lifted = y * floor.cosine + floor.height;
        const float height = lifted + z * floor.sine;
        const float depth = z + (z - (height * floor.sine + z * floor.cosine));
        y = height;
        z = depth;
    }

    if (state.basisZ == kUnsetBasisZ) [[unlikely]]
        setRootBasis(x, z, state);

    return {{x - state.basisX, y, z - state.basisZ}, {qx, qy, qz, qw}};
}
