#include "back_to_front.h"

namespace quorvel::fusion {

Reading readingFromFeet(const Body& body, double clear) {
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
    double depth = 0.0;
    int feet = 0;
    for (auto [ankle, foot] : {std::pair{ankleLeft, footLeft}, std::pair{ankleRight, footRight}}) {
        if (body.joints[ankle].state < least || body.joints[foot].state < least) continue;
        depth += body.joints[foot].position.z() - body.joints[ankle].position.z();
        ++feet;
    }
    if (feet == 0) return Reading::unknown;
    depth /= feet;
    if (depth < -clear) return Reading::facingSensor;
    if (depth > clear) return Reading::backToFront;
    return Reading::unknown;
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
