// The scene the simulated rig films: people walking in a space with the floor at y = 0 and y
// up (metres, right-handed), their 25 joints built from fixed bone lengths. The built-in scene
// is one person walking a loop for the first 10 s, then three people whose paths cross.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <vector>

#include "fusion/skeleton.h"

namespace quorvel::rig {

struct ScenePerson {
    int person = 0;  // index of the person in the scene, from 0
    std::array<Eigen::Vector3d, fusion::kJointCount> joints;
    std::array<Eigen::Quaterniond, fusion::kJointCount> rotations;
    Eigen::Vector3d facing = Eigen::Vector3d::UnitZ();  // horizontal unit vector
    int handLeft = 2;
    int handRight = 2;
};

struct SceneOptions {
    double seconds = 20.0;
    double framesPerSecond = 30.0;
    int people = 3;  // at most 6; person 0 alone for the first soloSeconds
    double soloSeconds = 10.0;
};

// The people present at time t (seconds from the start).
std::vector<ScenePerson> builtInScene(double t, const SceneOptions& options);

// A person standing at root (floor point) facing `facing`, walking with the gait phase and
// stride given (stride 0: standing).
ScenePerson posedPerson(const Eigen::Vector3d& root, const Eigen::Vector3d& facing, double phase,
                        double stride);

}  // namespace quorvel::rig
