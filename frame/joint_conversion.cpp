#include "joint_conversion.h"

#include <cmath>
#include <cstdio>

#include "diagnostics.h"

FloorTransform floorTransformOf(const Vector4& floorClipPlane) noexcept {
    const float angle = std::atan(floorClipPlane.z / floorClipPlane.y);
    return {std::cos(angle), std::sin(angle), floorClipPlane.w};
}

void setRootBasis(float x, float z, FrameState& state) noexcept {
    state.basisX = x;
    state.basisZ = z;
    writeDiagnostic(stdout, "Root bone XZ basis set (meters) - X: %f, Z: %f\n", static_cast<double>(x),
                    static_cast<double>(z));
}
