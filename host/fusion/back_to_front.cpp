#include "back_to_front.h"

#include <array>

namespace quorvel::fusion {

Reading readingFromFeet(const Body& body, const std::optional<Eigen::Vector3d>& sensor,
                        double clear) {
    return readingFromDepth(feetDepth(body, sensor), clear);
}

Reading readingFromDepth(const std::optional<double>& depth, double clear) {
    if (!depth) return Reading::unknown;
    if (*depth < -clear) return Reading::facingSensor;
    if (*depth > clear) return Reading::backToFront;
    return Reading::unknown;
}

std::optional<double> feetDepth(const Body& body, const std::optional<Eigen::Vector3d>& sensor) {
    // Tracked feet only, when there are any: an inferred foot is a guess whose error (several
    // centimetres) can point it either way, and outvote the foot that is seen.
    const int least = [&] {
        for (auto [ankle, foot] :
             {std::pair{ankleLeft, footLeft}, std::pair{ankleRight, footRight}}) {
            if (body.joints[ankle].state == tracked && body.joints[foot].state == tracked)
                return static_cast<int>(tracked);
        }
        return static_cast<int>(inferred);
    }();
    // Facing the sensor is about the line of sight to the person, not the sensor's axis: a
    // person side-on to the sensor off to one side of its view has feet that point well along
    // the axis, towards or away from it. Both the foot and the sight line are taken level (the
    // body's own up, from its spine, taken out), as a sensor looking down on a foot would
    // otherwise see the foot's drop towards the floor as pointing away.
    Eigen::Vector3d up = Eigen::Vector3d::Zero();
    if (body.joints[spineBase].state != notTracked &&
        body.joints[spineShoulder].state != notTracked) {
        up = body.joints[spineShoulder].position - body.joints[spineBase].position;
        up = up.norm() > 1e-6 ? Eigen::Vector3d(up.normalized()) : Eigen::Vector3d::Zero();
    }
    const auto level = [&](const Eigen::Vector3d& v) {
        return Eigen::Vector3d(v - v.dot(up) * up);
    };
    double depth = 0.0;
    int feet = 0;
    for (auto [ankle, foot] : {std::pair{ankleLeft, footLeft}, std::pair{ankleRight, footRight}}) {
        if (body.joints[ankle].state < least || body.joints[foot].state < least) continue;
        // Unknown where the sensor is: along its axis, as a person in front of it is seen.
        const Eigen::Vector3d sight =
            sensor ? level(body.joints[ankle].position - *sensor) : level(Eigen::Vector3d::UnitZ());
        if (!(sight.norm() > 1e-6)) continue;
        depth +=
            level(body.joints[foot].position - body.joints[ankle].position).dot(sight.normalized());
        ++feet;
    }
    if (feet == 0) return std::nullopt;
    return depth / feet;
}

namespace {

// The joints that have a mirror (left or right), in index order, each with its mirror.
struct Sided {
    int joint = 0, mirror = 0;
};
constexpr auto kSidedJoints = [] {
    std::array<Sided, 20> joints{};
    std::size_t count = 0;
    for (int k = 0; k < kJointCount; ++k) {
        if (mirroredJoint(k) != k) joints[count++] = {k, mirroredJoint(k)};
    }
    return joints;
}();
static_assert(kSidedJoints.back().joint == kJointCount - 1);

}  // namespace

bool swappedMatchesBetter(const Body& body, const Body& reference) {
    // The limbs compared: tracked in body, seen on both sides in reference.
    std::array<const Sided*, kSidedJoints.size()> compared;
    std::size_t count = 0;
    for (const Sided& side : kSidedJoints) {
        if (body.joints[side.joint].state == tracked &&
            reference.joints[side.joint].state != notTracked &&
            reference.joints[side.mirror].state != notTracked)
            compared[count++] = &side;
    }
    if (count < 4) return false;
    const auto asIsAt = [&](std::size_t i) {
        const int k = compared[i]->joint;
        return (body.joints[k].position - reference.joints[k].position).norm();
    };
    const auto swappedAt = [&](std::size_t i) {
        return (body.joints[compared[i]->joint].position -
                reference.joints[compared[i]->mirror].position)
            .norm();
    };
    // Exchanged is better when its distance (summed over the limbs in order) and a clear margin
    // are less than the distance as labelled: a person side-on (both labellings close) keeps
    // its labels. Both sums only grow as limbs are added, so once one is summed whole the other
    // is summed only until it decides. The one summed whole is the smaller at the first limb,
    // most likely the smaller in the end: the other then decides within a limb or two.
    const double margin = 0.03 * static_cast<int>(count);
    double asIs = asIsAt(0);
    double swapped = swappedAt(0);
    const auto better = [&] { return swapped + margin < asIs; };
    if (asIs <= swapped) {
        for (std::size_t i = 1; i < count; ++i) asIs += asIsAt(i);
        for (std::size_t i = 1; i < count && better(); ++i) swapped += swappedAt(i);
    } else {
        for (std::size_t i = 1; i < count; ++i) swapped += swappedAt(i);
        for (std::size_t i = 1; i < count && !better(); ++i) asIs += asIsAt(i);
    }
    return better();
}

}  // namespace quorvel::fusion
