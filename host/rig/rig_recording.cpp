/*
 * Converts between the rig's bodies and the simulator's recordings. recordingLine packs bodies
 * into the simulator's records, narrowed to float, and lets its writer format them.
 * loadRecordedScene goes over the loaded frames up to three times: for the floor plane, for the
 * mean position and lowest joint, and to move each usable body into floor-aligned space. The scene
 * is changed only after the last check that can fail, so a false return leaves it as it was.
 */
#include "rig_recording.h"

#include <cmath>
#include <map>

#include "recording_loader.h"
#include "recording_writer.h"

namespace quorvel::rig {

using Eigen::Vector3d;
using namespace fusion;

std::string recordingLine(double timeMs, const std::array<double, 4>& floorClipPlane,
                          const std::vector<Body>& bodies) {
    sim::FrameRecord frame;
    frame.t = timeMs;
    frame.floorClipPlane = {
        static_cast<float>(floorClipPlane[0]), static_cast<float>(floorClipPlane[1]),
        static_cast<float>(floorClipPlane[2]), static_cast<float>(floorClipPlane[3])};
    // Bodies beyond BODY_COUNT are left out. The loop below runs to the clamped count, so records
    // holds exactly as many entries as the frame announces.
    frame.bodyCount = static_cast<std::uint8_t>(std::min<std::size_t>(bodies.size(), BODY_COUNT));
    std::vector<sim::BodyRecord> records;
    for (std::size_t b = 0; b < frame.bodyCount; ++b) {
        const Body& body = bodies[b];
        // Fields not set below keep the values untrackedBody gives them.
        sim::BodyRecord record = sim::untrackedBody();
        record.tracked = true;
        record.trackingId = body.id;
        record.handLeft = static_cast<HandState>(body.handLeft);
        record.handRight = static_cast<HandState>(body.handRight);
        for (int k = 0; k < kJointCount; ++k) {
            const Vector3d& p = body.joints[k].position;
            record.joints[k].Position = {static_cast<float>(p.x()), static_cast<float>(p.y()),
                                         static_cast<float>(p.z())};
            record.joints[k].TrackingState = static_cast<TrackingState>(body.joints[k].state);
            const Eigen::Quaterniond& q = body.rotations[k];
            record.orientations[k].Orientation = {
                static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
                static_cast<float>(q.w())};
        }
        records.push_back(record);
    }
    std::string line;
    sim::appendFrameLine(line, frame, records.data(), true);
    return line;
}

bool loadRecordedScene(const std::string& path, RecordedScene& scene, std::string& error) {
    const std::shared_ptr<sim::Recording> recording = sim::loadRecording(path, error);
    if (!recording) return false;
    if (recording->frames.empty()) {
        error = path + ": the recording holds no frames";
        return false;
    }
    // The floor plane of the first frame that has one.
    std::array<double, 4> floor{0, 1, 0, 0};
    // If no frame has a usable plane, the default normal (0, 1, 0) makes toWorld the identity: the
    // camera is taken to be level.
    bool floorSeen = false;
    for (const sim::FrameRecord& frame : recording->frames) {
        const Vector4& f = frame.floorClipPlane;
        // A zero normal gives no direction to align to, and a non-finite value would spread
        // through the rotation to every joint.
        if (std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z) && std::isfinite(f.w) &&
            (f.x != 0 || f.y != 0 || f.z != 0)) {
            floor = {f.x, f.y, f.z, f.w};
            floorSeen = true;
            break;
        }
    }
    // Floor-aligned: the floor normal becomes y, the camera's view direction stays in the
    // vertical plane; then the bodies' mean spine base goes to the middle of the space.
    Vector3d normal(floor[0], floor[1], floor[2]);
    normal.normalize();
    // Takes away the view axis's part along the normal. For the normal (0, 0.8, 0.6) this leaves
    // (0, -0.48, 0.64), normalized below to (0, -0.6, 0.8), at right angles to it.
    Vector3d forward = Vector3d::UnitZ() - Vector3d::UnitZ().dot(normal) * normal;
    forward.normalize();
    const Vector3d left = normal.cross(forward);
    // With the axes as rows, multiplying a camera-space point gives its coordinates along left, up
    // and forward.
    Eigen::Matrix3d toWorld;
    toWorld.row(0) = left;
    toWorld.row(1) = normal;
    toWorld.row(2) = forward;
    // Returns the slot's record, or null when it is untracked, has a failed call or has a joint
    // position that is not finite. Both passes below use it, so the centre is computed from the
    // same bodies that end up in the scene. The slot must be below the frame's bodyCount, and the
    // pointer is valid only while recording lives.
    auto tracked = [&](const sim::FrameRecord& frame, std::size_t slot) -> const sim::BodyRecord* {
        // The frames share one array of bodies: with firstBody 12, slot 2 is entry 14.
        const sim::BodyRecord& body = recording->bodies[frame.firstBody + slot];
        if (!body.tracked || body.failures != 0) return nullptr;
        for (const auto& joint : body.joints) {
            if (!std::isfinite(joint.Position.X) || !std::isfinite(joint.Position.Y) ||
                !std::isfinite(joint.Position.Z)) {
                return nullptr;
            }
        }
        return &body;
    };
    // Rotates only. Centring and lift are derived from these rotated positions, so they can be
    // applied only in the last pass.
    auto position = [&](const ::Joint& joint) {
        return Vector3d(toWorld * Vector3d(joint.Position.X, joint.Position.Y, joint.Position.Z));
    };
    Vector3d middle = Vector3d::Zero();
    int counted = 0;
    double lowest = 1e9;
    for (const sim::FrameRecord& frame : recording->frames) {
        for (std::size_t slot = 0; slot < frame.bodyCount; ++slot) {
            const sim::BodyRecord* body = tracked(frame, slot);
            if (body == nullptr) continue;
            // Each body in each frame weighs the same, so someone seen for longer pulls the middle
            // towards their path.
            middle += position(body->joints[spineBase]);
            ++counted;
            for (const ::Joint& joint : body->joints)
                lowest = std::min(lowest, position(joint).y());
        }
    }
    // Guards the division below; lowest would also still be its starting value of 1e9.
    if (counted == 0) {
        error = path + ": the recording holds no tracked body";
        return false;
    }
    middle /= counted;
    // Without a floor plane the lowest joint stands on the floor.
    const double lift = floorSeen ? floor[3] : 0.04 - lowest;
    const Eigen::Quaterniond rotation(toWorld);
    scene.timesSeconds.clear();
    scene.frames.clear();
    // People are told apart by their ids, numbered in the order they appear.
    std::map<std::uint64_t, int> numbers;
    for (std::size_t f = 0; f < recording->frames.size(); ++f) {
        const sim::FrameRecord& frame = recording->frames[f];
        std::vector<ScenePerson> people;
        for (std::size_t slot = 0; slot < frame.bodyCount; ++slot) {
            const sim::BodyRecord* body = tracked(frame, slot);
            if (body == nullptr) continue;
            ScenePerson person;
            // emplace leaves a known id's number alone and returns it, and size() is read before
            // the insertion: ids 72, 15, 72 become 0, 1, 0. The map outlives the frame loop, so a
            // person keeps the number throughout.
            person.person =
                numbers.emplace(body->trackingId, static_cast<int>(numbers.size())).first->second;
            for (int k = 0; k < kJointCount; ++k) {
                Vector3d p = position(body->joints[k]);
                p.x() -= middle.x();
                p.z() -= middle.z();
                // With a floor distance of 1.0, a joint at -0.6 ends up at 0.4. Without a plane, a
                // lowest joint at -0.9 gives a lift of 0.94 and lands at 0.04.
                p.y() += lift;
                person.joints[k] = p;
                const Vector4& q = body->orientations[k].Orientation;
                // Eigen's constructor takes w first, though the record stores it last. The
                // alignment multiplies from the left to turn the joint's axes from camera space
                // into floor space.
                person.rotations[k] = rotation * Eigen::Quaterniond(q.w, q.x, q.y, q.z);
            }
            // Facing: the shoulders' left-right line turned a quarter forward.
            Vector3d across = person.joints[shoulderLeft] - person.joints[shoulderRight];
            across.y() = 0.0;
            // With the left shoulder towards +x, (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1), so the
            // person faces +z. Swapping the operands would turn everyone around.
            const Vector3d facing = across.cross(Vector3d::UnitY());
            // Shoulders directly above each other leave no horizontal line to turn, so the facing
            // keeps its initial value.
            if (facing.norm() > 1e-6) person.facing = facing.normalized();
            person.handLeft = body->handLeft;
            person.handRight = body->handRight;
            people.push_back(person);
        }
        // Both sources are in milliseconds; the frame's own t is used when availableAt has no
        // entry for it.
        scene.timesSeconds.push_back(recording->availableAt.size() > f
                                         ? recording->availableAt[f] / 1000.0
                                         : frame.t / 1000.0);
        // A frame without usable bodies is kept as an empty list, so that frames and timesSeconds
        // match index by index.
        scene.frames.push_back(std::move(people));
    }
    return true;
}

}  // namespace quorvel::rig
