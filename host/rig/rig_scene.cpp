#include "rig_scene.h"

#include <cmath>

namespace quorvel::rig {
namespace {

using Eigen::Vector3d;
using namespace fusion;

constexpr double kPi = 3.14159265358979323846;

// The rotation whose Y axis runs along the bone and whose Z axis is as close to `forward` as
// that allows.
Eigen::Quaterniond boneRotation(const Vector3d& along, const Vector3d& forward) {
    const Vector3d y = along.normalized();
    Vector3d z = forward - forward.dot(y) * y;
    if (z.norm() < 1e-6) z = y.unitOrthogonal();
    z.normalize();
    Eigen::Matrix3d axes;
    axes.col(0) = y.cross(z);
    axes.col(1) = y;
    axes.col(2) = z;
    return Eigen::Quaterniond(axes).normalized();
}

// A point on a closed loop of radius r around centre, at angle a; walking anticlockwise.
void onLoop(double a, double rx, double rz, const Vector3d& centre, Vector3d& root,
            Vector3d& facing) {
    root = centre + Vector3d(rx * std::cos(a), 0.0, rz * std::sin(a));
    facing = Vector3d(-rx * std::sin(a), 0.0, rz * std::cos(a)).normalized();
}

}  // namespace

ScenePerson posedPerson(const Vector3d& root, const Vector3d& facingIn, double phase,
                        double stride) {
    ScenePerson p;
    const Vector3d up = Vector3d::UnitY();
    const Vector3d forward = Vector3d(facingIn.x(), 0.0, facingIn.z()).normalized();
    const Vector3d left = up.cross(forward);
    const Vector3d down = -up;
    p.facing = forward;
    auto& j = p.joints;
    const double bob = 0.02 * stride * std::cos(2.0 * phase);
    j[spineBase] = root + (0.95 + bob) * up;
    j[spineMid] = j[spineBase] + 0.27 * up;
    j[spineShoulder] = j[spineMid] + 0.24 * up;
    j[neck] = j[spineShoulder] + 0.07 * up;
    j[head] = j[neck] + 0.14 * up + 0.02 * forward;
    auto limb = [&](const Vector3d& from, double length, double swingDegrees) {
        const double a = swingDegrees * kPi / 180.0;
        return from + length * (std::cos(a) * down + std::sin(a) * forward);
    };
    const double armSwing = 40.0 * stride;
    const double legSwing = 50.0 * stride;
    for (int side = 0; side < 2; ++side) {
        const double sign = side == 0 ? 1.0 : -1.0;  // left, right
        const double gait = std::sin(phase + (side == 0 ? 0.0 : kPi));
        const int shoulder = side == 0 ? shoulderLeft : shoulderRight;
        // Each arm swings with the opposite leg.
        j[shoulder] = j[spineShoulder] + sign * 0.17 * left - 0.02 * up;
        j[shoulder + 1] = limb(j[shoulder], 0.28, -armSwing * gait) + sign * 0.04 * left;
        j[shoulder + 2] = limb(j[shoulder + 1], 0.25, -armSwing * gait + 15.0);
        j[shoulder + 3] = limb(j[shoulder + 2], 0.08, -armSwing * gait + 15.0);
        const int tip = side == 0 ? handTipLeft : handTipRight;
        j[tip] = limb(j[shoulder + 3], 0.07, -armSwing * gait + 15.0);
        j[tip + 1] = j[shoulder + 3] + 0.04 * forward - sign * 0.02 * left;
        const int hip = side == 0 ? hipLeft : hipRight;
        j[hip] = j[spineBase] + sign * 0.08 * left - 0.05 * up;
        const double swing = legSwing * gait;
        j[hip + 1] = limb(j[hip], 0.42, swing);
        const double bend =
            25.0 * stride * std::max(0.0, std::sin(phase + (side == 0 ? 0.0 : kPi) + 1.2));
        j[hip + 2] = limb(j[hip + 1], 0.40, swing - bend);
        // The foot points forward from the ankle.
        j[hip + 3] = j[hip + 2] + 0.10 * forward + 0.04 * down;
    }
    // The lower foot joint stays 4 cm above the floor.
    const double lowest = std::min(j[footLeft].y(), j[footRight].y());
    for (Vector3d& joint : j) joint.y() += root.y() + 0.04 - lowest;
    for (int k = 0; k < kJointCount; ++k) {
        // Each joint's rotation follows the bone that ends at it (its parent to it).
        static constexpr int kParent[kJointCount] = {0,  0,  20, 2, 20, 4,  5,  6, 20, 8, 9,  10, 0,
                                                     12, 13, 14, 0, 16, 17, 18, 1, 7,  6, 11, 10};
        const Vector3d bone = k == 0 ? Vector3d(up) : Vector3d(j[k] - j[kParent[k]]);
        p.rotations[k] = boneRotation(bone.norm() > 1e-9 ? bone : up, forward);
    }
    return p;
}

std::vector<ScenePerson> builtInScene(double t, const SceneOptions& options) {
    std::vector<ScenePerson> people;
    const double speed = 1.0;  // metres per second
    const double cadence = 2.0 * kPi * 0.9;
    {
        // Person 0: a loop of 1.3 m by 1.0 m around the centre, the whole time.
        Vector3d root, facing;
        const double a = speed * t / 1.15;
        onLoop(a, 1.3, 1.0, Vector3d::Zero(), root, facing);
        ScenePerson person = posedPerson(root, facing, cadence * t, 0.35);
        person.person = 0;
        people.push_back(person);
    }
    if (t < options.soloSeconds) return people;
    const double s = t - options.soloSeconds;
    for (int i = 1; i < std::min(options.people, 6); ++i) {
        // Back and forth along a line through the space, the lines at different angles, so that
        // paths cross the centre and each other.
        const double angle = (i == 1 ? 20.0 : i == 2 ? 110.0 : 60.0 * i) * kPi / 180.0;
        const Vector3d direction(std::cos(angle), 0.0, std::sin(angle));
        const double half = 1.4;
        const double period = 4.0 * half / (speed * 0.8);
        double u = std::fmod(s / period + 0.25 * i, 1.0);
        const double along = u < 0.5 ? -half + 4.0 * half * u : 3.0 * half - 4.0 * half * u;
        const Vector3d heading = u < 0.5 ? direction : Vector3d(-direction);
        const Vector3d offset =
            0.3 * (i % 2 ? 1.0 : -1.0) * Vector3d(-direction.z(), 0.0, direction.x());
        ScenePerson person = posedPerson(offset + along * direction, heading, cadence * t + i, 0.3);
        person.person = i;
        people.push_back(person);
    }
    return people;
}

}  // namespace quorvel::rig
