/*
 * Derives a frame's floor rotation from its clip plane, and stores a run's root basis while
 * reporting it as a diagnostic line.
 */
#include "joint_conversion.h"

#include <cmath>

#include "diagnostic_lines.h"

FloorTransform floorTransformOf(const Vector4& floorClipPlane) noexcept {
    const float angle = std::atan(floorClipPlane.z / floorClipPlane.y);
    return {std::cos(angle), std::sin(angle), floorClipPlane.w};
}

void setRootBasis(float x, float z, RootBasis& basis, WriteLine writeLine) noexcept {
    basis.basisX = x;
    basis.basisZ = z;
    writeBasisLine(writeLine, x, z);
}
