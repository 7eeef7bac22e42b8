#include "back_to_front.h"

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

bool swappedMatchesBetter(const Body& body, const Body& reference) {
    double asIs = 0.0;
    double swapped = 0.0;
    int compared = 0;
    for (int k = 0; k < kJointCount; ++k) {
        const int other = mirroredJoint(k);
        if (other == k) continue;
        if (body.joints[k].state != tracked) continue;
        if (reference.joints[k].state == notTracked || reference.joints[other].state == notTracked)
            continue;
        asIs += (body.joints[k].position - reference.joints[k].position).norm();
        swapped += (body.joints[k].position - reference.joints[other].position).norm();
        ++compared;
    }
    // A clear margin, so that a person side-on (both labellings close) keeps its labels.
    return compared >= 4 && swapped + 0.03 * compared < asIs;
}

}  // namespace quorvel::fusion
