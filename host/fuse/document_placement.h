// Where a sensor's documents have its camera. The library writes each joint from the camera's
// space mirrored in x or not, converted into floor-aligned space or not, and with x and z
// measured from the run's root basis (the first joint it converted): what `track --mqtt` tells
// fuse in the "settings" and "basis" properties of its documents.
#pragma once

#include <Eigen/Core>
#include <array>
#include <optional>

namespace quorvel::fuse {

struct DocumentPlacement {
    bool world = false;  // floor-aligned space
    bool mirror = true;
    double basisX = 0.0;
    double basisZ = 0.0;
};

// A point of the camera's space as the documents give it, in a frame of the floor plane `floor`
// (world space converts with it), as the library converts every joint.
Eigen::Vector3d documentPoint(const DocumentPlacement& placement,
                              const std::array<double, 4>& floor, const Eigen::Vector3d& camera);

// The camera itself in a frame's documents (it is not at their origin: the basis is taken off,
// and world space lifts it to its height above the floor); empty when the placement is not known
// or the frame's floor plane places nothing (all zeros in world space).
std::optional<Eigen::Vector3d> sensorInDocument(const std::optional<DocumentPlacement>& placement,
                                                const std::array<double, 4>& floor);

}  // namespace quorvel::fuse
