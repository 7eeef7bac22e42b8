/*
 * Turns one sensor snapshot into a text document and a verdict on whether to deliver it and
 * whether to beep. Each body slot is read into a local copy, passed through the optional T-pose
 * gate, converted joint by joint and appended by the writer in document order. FrameState carries
 * the frame number, camera height, root basis, pose registry and last count from call to call, so
 * the frames of a run must be processed in order with the same state.
 */
#include "frame_processing.h"

#include "diagnostic_lines.h"
#include "document_writer.h"
#include "joint_conversion.h"

namespace {

struct BodyReading {
    UINT64 trackingId = 0;
    Joint joints[kJointCount];
    JointOrientation orientations[kJointCount];
    HandState handLeft = HandState_Unknown;
    HandState handRight = HandState_Unknown;
};

// Reads what the document needs of one slot; false when the body is untracked or a read fails.
bool readBody(IBody* body, BodyReading& reading) noexcept {
    BOOLEAN tracked = 0;
    if (FAILED(body->get_IsTracked(&tracked)) || tracked == 0) return false;
    if (FAILED(body->get_TrackingId(&reading.trackingId))) return false;
    if (FAILED(body->GetJoints(kJointCount, reading.joints))) return false;
    if (FAILED(body->GetJointOrientations(kJointCount, reading.orientations))) return false;
    // The caller reuses one reading for all slots and the two hand reads below go unchecked, so
    // this reset keeps a failed read from reporting the previous body's hand.
    reading.handLeft = HandState_Unknown;
    reading.handRight = HandState_Unknown;
    body->get_HandLeftState(&reading.handLeft);
    body->get_HandRightState(&reading.handRight);
    return true;
}

// The T-pose gate: a registered body is admitted; otherwise both hand tips must be at or
// above their shoulders (camera-space Y as delivered). A passing body takes the first free
// registry slot, if there is one.
bool passesTPoseGate(const BodyReading& reading, FrameState& state, WriteLine writeLine) noexcept {
    const UINT64 id = reading.trackingId;
    for (const UINT64 registered : state.tPoseRegistry)
        if (registered == id) return true;

    const float shoulderLeft = reading.joints[JointType_ShoulderLeft].Position.Y;
    const float shoulderRight = reading.joints[JointType_ShoulderRight].Position.Y;
    const float handTipLeft = reading.joints[JointType_HandTipLeft].Position.Y;
    const float handTipRight = reading.joints[JointType_HandTipRight].Position.Y;
    // Equal heights pass, and a NaN height fails because the comparison is negated as a whole.
    // Shoulder 0.18 with hand tip -0.45 is refused.
    if (!(handTipLeft >= shoulderLeft && handTipRight >= shoulderRight)) return false;

    bool stored = false;
    // Zero marks a free slot. With the registry full the body is still admitted, but must pass the
    // pose test again in each later frame.
    for (UINT64& slot : state.tPoseRegistry) {
        if (slot == 0) {
            slot = id;
            stored = true;
            break;
        }
    }
    if (stored) state.trackingStarted = true;
    if (stored || state.trackingStarted)
        writeTPoseLine(writeLine, id, shoulderLeft, shoulderRight, handTipLeft, handTipRight);
    return true;
}

// Fully tracked: no joint is untracked, and the spine base is not merely inferred.
bool isFullyTracked(const BodyReading& reading) noexcept {
    for (int k = 0; k < kJointCount; ++k) {
        const std::int32_t trackingState = reading.joints[k].TrackingState;
        if (trackingState == TrackingState_NotTracked) return false;
        if (k == JointType_SpineBase && trackingState == TrackingState_Inferred) return false;
    }
    return true;
}

}  // namespace

FrameOutcome processBodyFrame(const FrameSnapshot& snapshot, FrameState& state,
                              char* documentBuffer, WriteLine writeLine) noexcept {
    const Vector4& floor = snapshot.floorClipPlane;

    // Counted before the bodies are read, so the frame that starts tracking keeps the current
    // number and the next one is the first to advance it.
    if (state.trackingStarted) ++state.frameNumber;
    // The first nonzero floor.w is latched; later floor changes still reach the header's plane but
    // not the height.
    if (!state.heightCaptured && floor.w != 0.0f) {
        state.cameraHeight = floor.w;
        state.heightCaptured = true;
    }

    DocumentWriter writer(documentBuffer);
    writer.header(floor, state.cameraHeight, state.frameNumber);

    const FloorTransform floorTransform =
        state.runSettings.worldSpace ? floorTransformOf(floor) : FloorTransform{1.0f, 0.0f, 0.0f};

    int admittedCount = 0;
    int fullyTrackedCount = 0;
    BodyReading reading;
    // The second bound protects the buffer, which is sized for BODY_COUNT bodies and written
    // without checks.
    for (UINT slot = 0; slot < snapshot.bodyCount && slot < BODY_COUNT; ++slot) {
        IBody* body = snapshot.bodies[slot];
        if (body == nullptr || !readBody(body, reading)) continue;

        if (state.runSettings.tPoseStart) {
            if (!passesTPoseGate(reading, state, writeLine)) continue;
        } else {
            state.trackingStarted = true;
        }

        if (isFullyTracked(reading)) ++fullyTrackedCount;

        // The separator depends on bodies admitted, not on the slot: if slot 2 is the first
        // admitted, no comma precedes it.
        writer.beginBody(admittedCount == 0, static_cast<std::int64_t>(reading.trackingId));
        for (int k = 0; k < kJointCount; ++k) {
            const RunSpaceJoint joint =
                toRunSpace(reading.joints[k].Position, reading.orientations[k].Orientation,
                           floorTransform, state.runSettings);
            // The first joint converted in a run sets the run's root basis.
            if (rootBasisUnset(state.rootBasis)) [[unlikely]]
                setRootBasis(joint.x, joint.z, state.rootBasis, writeLine);
            writer.joint(k, reading.joints[k].TrackingState,
                         relativeToBasis(joint, state.rootBasis));
        }
        writer.endBody(reading.handLeft, reading.handRight);
        ++admittedCount;
    }
    writer.trailer();

    FrameOutcome outcome;
    // A change in either direction beeps: 1 to 2 and 2 to 1 do, but one body replacing another at
    // the same count does not.
    if (fullyTrackedCount != state.lastFullyTrackedCount) {
        state.lastFullyTrackedCount = fullyTrackedCount;
        outcome.beep = true;
    }
    outcome.deliver = admittedCount > 0;
    return outcome;
}
