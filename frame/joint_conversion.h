// One joint's camera-space position and orientation turned into the document's location and
// rotation: the mirror setting, the optional floor-aligned space, and horizontal coordinates
// relative to the run's root basis. Converting changes nothing: the basis is set by the caller,
// explicitly, from the first joint of a run (setRootBasis).
#pragma once

#include "frame_processing.h"
#include "sensor_runtime.h"

// The rotation into floor-aligned space that a frame's floor plane defines. It is the same
// for every joint of a frame, so it is worked out once per frame.
struct FloorTransform {
    float cosine;
    float sine;
    float height;  // the plane's w: the sensor's distance to the floor, metres
};

FloorTransform floorTransformOf(const Vector4& floorClipPlane) noexcept;

// A joint in the run's space: mirrored (or not) and, with the world-space setting, in
// floor-aligned space; not yet relative to the root basis.
struct RunSpaceJoint {
    float x, y, z;
    float qx, qy, qz, qw;
};

struct JointValues {
    float location[3];  // x, y, z, metres
    float rotation[4];  // x, y, z, w
};

// Mirror and world space, in single precision and in the order written. Inline: frame
// processing calls it for every joint of every body.
inline RunSpaceJoint toRunSpace(const CameraSpacePoint& position, const Vector4& orientation,
                                const FloorTransform& floor,
                                const SensorSettings& settings) noexcept {
    RunSpaceJoint joint{position.X,    position.Y,    position.Z,   orientation.x,
                        orientation.y, orientation.z, orientation.w};
    if (!settings.mirror) {
        joint.x = -joint.x;
        joint.qy = -joint.qy;
        joint.qz = -joint.qz;
    }
    if (settings.worldSpace) {
        // Each step rounded to single precision in this order; z uses the converted height.
        const float lifted = joint.y * floor.cosine + floor.height;
        const float height = lifted + joint.z * floor.sine;
        const float depth = joint.z + (joint.z - (height * floor.sine + joint.z * floor.cosine));
        joint.y = height;
        joint.z = depth;
    }
    return joint;
}

// Unset until the first joint of a run is converted; a converted depth of exactly -1.0 leaves
// it unset, so that the next joint sets it again.
inline bool rootBasisUnset(const RootBasis& basis) noexcept { return basis.basisZ == kUnsetBasisZ; }

// Sets the basis from a joint in run space (its x and z) and writes the basis line. The two
// values are passed alone, so that the joint itself can stay in registers.
void setRootBasis(float x, float z, RootBasis& basis, WriteLine writeLine) noexcept;

inline JointValues relativeToBasis(const RunSpaceJoint& joint, const RootBasis& basis) noexcept {
    return {{joint.x - basis.basisX, joint.y, joint.z - basis.basisZ},
            {joint.qx, joint.qy, joint.qz, joint.qw}};
}

// The document's values for a joint, over a basis already set.
inline JointValues convertJoint(const CameraSpacePoint& position, const Vector4& orientation,
                                const FloorTransform& floor, const SensorSettings& settings,
                                const RootBasis& basis) noexcept {
    return relativeToBasis(toRunSpace(position, orientation, floor, settings), basis);
}
