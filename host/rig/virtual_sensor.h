// One virtual sensor of the rig: where it stands and how it sees the scene. It sees the
// people in its own camera frame (x to its left, y up, z along its view), with per-joint noise
// that grows with distance, joints hidden behind the body or another person marked inferred,
// joints out of view not tracked, a person facing away read back to front (left and right
// exchanged), bodies outside its view lost, its own tracking ids (a new one after a body was
// lost), and frames it drops.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fusion/rigid_fit.h"
#include "fusion/skeleton.h"
#include "rig_scene.h"

namespace quorvel::rig {

struct SensorPose {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // world, metres (y: height)
    double yawDegrees = 0.0;   // 0: looking along world +z, positive turns towards +x
    double tiltDegrees = 0.0;  // positive: looking down
};

// The rotation and translation taking camera coordinates to world coordinates.
fusion::RigidTransform worldFromCamera(const SensorPose& pose);
// The floor plane (x, y, z, w) in camera coordinates, as the sensor reports it: the unit normal
// pointing up and w the camera's height.
std::array<double, 4> floorClipPlane(const SensorPose& pose);

struct SensorNoise {
    double base = 0.003;             // metres, per axis, at the sensor
    double perSquareMetre = 0.0008;  // grows with the square of the distance (16 mm at 4 m)
    double inferredError = 0.05;     // extra error of a joint hidden behind the body
    double dropRate = 0.02;          // frames dropped
};

// What a sensor saw of one person.
struct SeenBody {
    fusion::Body body;  // camera frame, the sensor's tracking id
    int person = 0;     // scene index
    bool backToFront = false;
};

class VirtualSensor {
public:
    VirtualSensor(std::string name, SensorPose pose, std::uint64_t seed, double clockOffsetMs,
                  SensorNoise noise = {});

    // The bodies seen at one moment; false when the sensor drops this frame.
    bool see(const std::vector<ScenePerson>& people, double time, std::vector<SeenBody>& seen);

    const std::string& name() const { return name_; }
    const SensorPose& pose() const { return pose_; }
    double clockOffsetMs() const { return clockOffsetMs_; }
    const fusion::RigidTransform& cameraFromWorld() const { return cameraFromWorld_; }

private:
    std::string name_;
    SensorPose pose_;
    fusion::RigidTransform cameraFromWorld_;
    double clockOffsetMs_;
    SensorNoise noise_;
    std::mt19937_64 random_;
    std::uint64_t nextId_;
    struct Slot {
        std::uint64_t id = 0;
        double lastSeen = -1e9;
    };
    std::vector<Slot> ids_;  // by scene person
};

}  // namespace quorvel::rig
