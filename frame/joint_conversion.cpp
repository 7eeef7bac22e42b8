#include "joint_conversion.h"

#include <cmath>
#include <cstdio>

#include "diagnostics.h"

FloorTransform floorTransformOf(const Vector4& floorClipPlane) noexcept {
    const float angle = std::atan(floorClipPlane.z / floorClipPlane.y);
    return {std::cos(angle), std::sin(angle), floorClipPlane.w};
}

JointValues convertJoint(const CameraSpacePoint& position, const Vector4& orientation,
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

    if (state.basisZ == kUnsetBasisZ) {
        state.basisX = x;
        state.basisZ = z;
        writeDiagnostic(stdout, "Root bone XZ basis set (meters) - X: %f, Z: %f\n",
                        static_cast<double>(x), static_cast<double>(z));
    }

    return {{x - state.basisX, y, z - state.basisZ}, {qx, qy, qz, qw}};
}
