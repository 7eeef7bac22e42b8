/*
 * Turns the true joints of people in the world into what one simulated sensor would report. The
 * constructor derives the camera transform once; see() then takes the people nearest first, tests
 * what is hidden or out of view, and adds noise in camera coordinates. The random generator, the
 * next id and the id slots carry over between calls, so a seed repeats its output only for the
 * same sequence of calls.
 */
#include "virtual_sensor.h"

#include <cmath>

namespace quorvel::rig {
namespace {

using Eigen::Vector3d;
using namespace fusion;

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfWidth = 0.7002;   // tan 35 degrees
constexpr double kHalfHeight = 0.5774;  // tan 30 degrees
constexpr double kNear = 0.5, kFar = 4.5;

// The limits widen with depth: at z = 2 the view reaches 1.4 m to either side and about 1.15 m up
// and down.
bool inView(const Vector3d& p) {
    return p.z() > kNear && p.z() < kFar && std::abs(p.x()) < kHalfWidth * p.z() &&
           std::abs(p.y()) < kHalfHeight * p.z();
}

// Distance from point p to the segment a-b.
double segmentDistance(const Vector3d& p, const Vector3d& a, const Vector3d& b) {
    const Vector3d ab = b - a;
    // Clamping u keeps the nearest point between a and b, and the 1e-12 avoids a division by zero
    // when they coincide.
    const double u = std::clamp((p - a).dot(ab) / std::max(ab.squaredNorm(), 1e-12), 0.0, 1.0);
    return (a + u * ab - p).norm();
}

}  // namespace

RigidTransform worldFromCamera(const SensorPose& pose) {
    const double yaw = pose.yawDegrees * kPi / 180.0;
    const double tilt = pose.tiltDegrees * kPi / 180.0;
    const Vector3d forward0(std::sin(yaw), 0.0, std::cos(yaw));
    const Vector3d up0 = Vector3d::UnitY();
    const Vector3d left = up0.cross(forward0);
    const Vector3d forward = std::cos(tilt) * forward0 - std::sin(tilt) * up0;
    const Vector3d up = std::sin(tilt) * forward0 + std::cos(tilt) * up0;
    RigidTransform transform;
    // The columns are the camera's axes in world coordinates: x, y and z themselves at yaw and
    // tilt 0, while yaw 90 turns forward to +x and left to -z.
    transform.rotation.col(0) = left;
    transform.rotation.col(1) = up;
    transform.rotation.col(2) = forward;
    transform.translation = pose.position;
    return transform;
}

std::array<double, 4> floorClipPlane(const SensorPose& pose) {
    // The transpose inverts the rotation, giving world up as the camera sees it. A level camera 1
    // m up yields (0, 1, 0, 1), so a floor point at camera y = -1 satisfies y + 1 = 0.
    const Vector3d normal = worldFromCamera(pose).rotation.transpose() * Vector3d::UnitY();
    return {normal.x(), normal.y(), normal.z(), pose.position.y()};
}

VirtualSensor::VirtualSensor(std::string name, SensorPose pose, std::uint64_t seed,
                             double clockOffsetMs, SensorNoise noise)
    : name_(std::move(name)),
      pose_(pose),
      cameraFromWorld_(worldFromCamera(pose).inverse()),
      clockOffsetMs_(clockOffsetMs),
      noise_(noise),
      random_(seed),
      nextId_(72057594037927936ull + (seed % 1000) * 1000) {}

bool VirtualSensor::see(const std::vector<ScenePerson>& people, double time,
                        std::vector<SeenBody>& seen) {
    seen.clear();
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // A dropped frame still goes through everything below, so ids, last-seen times and the random
    // sequence advance all the same.
    const bool dropped = chance(random_) < noise_.dropRate;
    // Bodies nearer the sensor come first: they hide the ones behind them.
    std::vector<std::size_t> order(people.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const Vector3d eye = pose_.position;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (people[a].joints[spineMid] - eye).norm() <
               (people[b].joints[spineMid] - eye).norm();
    });
    std::vector<std::size_t> nearer;
    for (std::size_t index : order) {
        const ScenePerson& person = people[index];
        if (ids_.size() <= static_cast<std::size_t>(person.person))
            ids_.resize(static_cast<std::size_t>(person.person) + 1);
        Slot& slot = ids_[static_cast<std::size_t>(person.person)];
        std::array<Vector3d, kJointCount> camera;
        for (int k = 0; k < kJointCount; ++k) camera[k] = cameraFromWorld_.apply(person.joints[k]);
        const bool torsoHidden = [&] {
            for (std::size_t other : nearer) {
                if (segmentDistance(people[other].joints[spineMid], eye, person.joints[spineMid]) <
                    0.15)
                    return true;
            }
            return false;
        }();
        // Added before the visibility test, so that a person who is not reported still hides those
        // behind. The joint loop must therefore skip the person's own index.
        nearer.push_back(index);
        if (!inView(camera[spineBase]) || !inView(camera[spineShoulder]) || torsoHidden) continue;
        // Id 0 marks an unused slot. At 30 frames per second, 5 missed frames (0.2 s between
        // sightings) keep the id and 10 (0.37 s) bring a new one.
        if (slot.id == 0 || time - slot.lastSeen > 0.3) slot.id = nextId_++;  // lost: a new id
        slot.lastSeen = time;

        // Facing away from the sensor: read as if facing it, left and right exchanged.
        Vector3d toSensor = eye - person.joints[spineMid];
        toSensor.y() = 0.0;
        toSensor.normalize();
        const double facingDot = person.facing.dot(toSensor);
        const Vector3d left = Vector3d::UnitY().cross(person.facing);
        SeenBody body;
        body.person = person.person;
        body.backToFront = facingDot < 0.0;
        body.body.id = slot.id;
        body.body.handLeft = person.handLeft;
        body.body.handRight = person.handRight;
        for (int k = 0; k < kJointCount; ++k) {
            int state = tracked;
            // Side-on, the far limbs are behind the body.
            const int side = mirroredJoint(k) == k ? 0 : mirroredJoint(k) > k ? 1 : -1;
            if (side != 0 && k != shoulderLeft && k != shoulderRight && k != hipLeft &&
                k != hipRight) {
                // The size of this product is the sine of the turn away from the sensor, so
                // far-side limbs become inferred beyond about 49 degrees.
                const double sideDot = side * left.dot(toSensor);
                if (sideDot < -0.75) state = inferred;
            }
            for (std::size_t other : nearer) {
                if (other == index) continue;
                if (segmentDistance(people[other].joints[spineMid], eye, person.joints[k]) < 0.2)
                    state = inferred;
            }
            if (!inView(camera[k])) state = notTracked;
            const double distance = camera[k].norm();
            const double sigma = noise_.base + noise_.perSquareMetre * distance * distance;
            Vector3d error(gauss(random_), gauss(random_), gauss(random_));
            error *= sigma;
            // The extra offset has a fixed length and a random direction, and joints out of view
            // get it too.
            if (state != tracked) {
                Vector3d bias(gauss(random_), gauss(random_), gauss(random_));
                error += noise_.inferredError * bias.normalized();
            }
            body.body.joints[k].position = camera[k] + error;
            body.body.joints[k].state = state;
            body.body.rotations[k] =
                Eigen::Quaterniond(cameraFromWorld_.rotation) * person.rotations[k];
        }
        if (body.backToFront) body.body = swappedLeftRight(body.body);
        body.body.id = slot.id;
        seen.push_back(std::move(body));
        // The order is nearest first, so the farthest people are the ones left out.
        if (seen.size() == 6) break;
    }
    return !dropped;
}

}  // namespace quorvel::rig
