/*
 * Takes a camera-space point through x sign, optional floor conversion and basis subtraction, in
 * that order; the camera's own place is the origin sent the same way.
 */
#include "document_placement.h"

#include <cmath>

namespace quorvel::fuse {

Eigen::Vector3d documentPoint(const DocumentPlacement& placement,
                              const std::array<double, 4>& floor, const Eigen::Vector3d& camera) {
    const double x = placement.mirror ? camera.x() : -camera.x();
    double y = camera.y();
    double z = camera.z();
    if (placement.world) {
        // An all-zero plane makes this 0/0, and the NaN spreads to y and z.
        const double theta = std::atan(floor[2] / floor[1]);
        const double c = std::cos(theta), s = std::sin(theta);
        const double converted = (y * c + floor[3]) + z * s;
        z = z + (z - (converted * s + z * c));
        y = converted;
    }
    return Eigen::Vector3d(x - placement.basisX, y, z - placement.basisZ);
}

std::optional<Eigen::Vector3d> sensorInDocument(const std::optional<DocumentPlacement>& placement,
                                                const std::array<double, 4>& floor) {
    if (!placement) return std::nullopt;
    // With floor {0, 1, 0, 0.8} and zero basis, world space gives (0, 0.8, 0).
    const Eigen::Vector3d at = documentPoint(*placement, floor, Eigen::Vector3d::Zero());
    if (!at.allFinite()) return std::nullopt;
    return at;
}

}  // namespace quorvel::fuse
