/*
 * Decides, frame by frame, which bodies pass the T-pose gate, and works out the frame number,
 * camera height and beep that go with them. frame walks the bodies in slot order and asks admit
 * about each readable one; admit can store a new id, which later frames then find. beginRun leaves
 * the registry and the last count alone, so earlier runs still show.
 */
#include "admission_model.h"

void AdmissionModel::beginRun(bool tPoseStart) {
    tPoseStart_ = tPoseStart;
    trackingStarted_ = false;
    frameNumber_ = 0;
    heightCaptured_ = false;
}

bool AdmissionModel::admit(const ModelBody& body, ModelFrame& out) {
    if (!tPoseStart_) {
        trackingStarted_ = true;
        return true;
    }
    // A registered id (a free slot's 0 included) is admitted whatever the pose.
    for (std::uint64_t slot : registry_)
        if (slot == body.id) return true;
    const bool pose =
        body.handTipLeftY >= body.shoulderLeftY && body.handTipRightY >= body.shoulderRightY;
    if (!pose) return false;
    for (std::uint64_t& slot : registry_) {
        if (slot == 0) {
            slot = body.id;
            trackingStarted_ = true;
            out.registered.push_back(body.id);
            break;
        }
    }
    return true;
}

ModelFrame AdmissionModel::frame(const std::vector<ModelBody>& bodies, float floorW) {
    ModelFrame out;
    // Counted before the bodies are looked at: the frame whose admission starts tracking still
    // carries 0, the next one 1.
    if (trackingStarted_) ++frameNumber_;
    if (!heightCaptured_ && floorW != 0.0f) {
        cameraHeight_ = floorW;
        heightCaptured_ = true;
    }
    out.frameNumber = frameNumber_;
    out.cameraHeight = cameraHeight_;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const ModelBody& body = bodies[i];
        if (!body.readable || !admit(body, out)) continue;
        bool full = true;
        for (std::size_t k = 0; k < body.jointStates.size(); ++k) {
            // State 0 on any joint spoils the count; state 1 does so only on joint 0.
            const std::int32_t state = body.jointStates[k];
            if (state == 0 || (k == 0 && state == 1)) full = false;
        }
        out.fullyTracked += full ? 1 : 0;
        out.admitted.push_back(i);
    }
    out.beep = out.fullyTracked != lastFullyTracked_;
    lastFullyTracked_ = out.fullyTracked;
    return out;
}
