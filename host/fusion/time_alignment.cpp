/*
 * Brings frames from sensors with differing clocks and phases to a common instant. ClockOffset
 * keeps the least arrival-minus-capture difference per window, which maps capture times onto the
 * local clock. FrameHistory then interpolates a sensor's bodies between two stored frames, while
 * BodyMotion extrapolates from past frames alone. Both compare left and right joints only where
 * the readings of the frames agree on what those mean. Both also depend on time order:
 * FrameHistory drops a frame that is not newer than its last, and BodyMotion leaves a body from an
 * older frame unmoved.
 */
#include "time_alignment.h"

#include <algorithm>
#include <cmath>

#include "back_to_front.h"

namespace quorvel::fusion {

void ClockOffset::add(std::int64_t arrivalUs, std::int64_t captureUs) {
    const std::int64_t difference = arrivalUs - captureUs;
    // Only a rise needs the reset: with an envelope of 5,000 us, a difference of 1,005,001 us
    // clears the windows. A fall becomes the new minimum by itself.
    if (!windows_.empty() && difference > offsetUs() + kJumpUs) windows_.clear();
    // A window opens with the first message at least kWindowUs after the last one opened, so old
    // minima leave as whole windows.
    if (windows_.empty() || arrivalUs - windows_.back().start >= kWindowUs) {
        windows_.push_back({arrivalUs, difference});
        while (windows_.size() > kWindows) windows_.pop_front();
        return;
    }
    windows_.back().least = std::min(windows_.back().least, difference);
}

std::int64_t ClockOffset::offsetUs() const {
    // Starts from a real window, since a starting 0 would hide offsets that are all positive. With
    // no windows the offset is 0 and toLocal returns the capture time unchanged.
    std::int64_t least = windows_.empty() ? 0 : windows_.front().least;
    for (const Window& window : windows_) least = std::min(least, window.least);
    return least;
}

// An unknown reading leaves the body as it came, with labelsCertain false.
MovingBody still(const Body& body, const std::optional<Eigen::Vector3d>& sensor) {
    MovingBody moving;
    moving.reading = readingFromFeet(body, sensor);
    moving.labelsCertain = moving.reading != Reading::unknown;
    moving.body = moving.reading == Reading::backToFront ? swappedLeftRight(body) : body;
    moving.velocity.fill(Eigen::Vector3d::Zero());
    return moving;
}

void FrameHistory::add(const SensorFrame& frame) {
    // Equal times are dropped too, so stored times strictly increase and the time differences that
    // bodiesAt divides by stay above zero.
    if (!frames_.empty() && frame.time <= frames_.back().time) return;
    frames_.push_back(frame);
    while (frames_.size() > keep_) frames_.pop_front();
}

namespace {

const Body* bodyWithId(const SensorFrame& frame, std::uint64_t id) {
    for (const Body& body : frame.bodies) {
        if (body.id == id) return &body;
    }
    return nullptr;
}

// Whether left and right mean the same in two readings of a body: the feet read them alike, or
// each was told for sure (and undone).
bool sameLabels(Reading first, Reading second) {
    // Two unknown readings count as alike; one unknown beside a known one does not.
    return first == second || (first != Reading::unknown && second != Reading::unknown);
}

}  // namespace

// With frames at 0.00, 0.04, 0.08 and 0.12 and time 0.05, the bodies are blended from 0.04 and
// 0.08 with w = 0.25, and the velocity is measured from 0.00 to 0.12.
bool FrameHistory::bodiesAt(double time, std::vector<MovingBody>& bodies, double maxGap) const {
    bodies.clear();
    if (frames_.empty() || time < frames_.front().time - 1e-6 || time > frames_.back().time + 1e-6)
        return false;
    // The last frame at or before the instant, and the one after it.
    std::size_t before = 0;
    while (before + 1 < frames_.size() && frames_[before + 1].time <= time + 1e-6) ++before;
    const SensorFrame& a = frames_[before];
    const bool atFrame = std::abs(a.time - time) <= 1e-6;
    const SensorFrame* b = !atFrame && before + 1 < frames_.size() ? &frames_[before + 1] : nullptr;
    if (!atFrame && (b == nullptr || b->time - a.time > maxGap)) return false;
    // The velocity comes from the frames either side of those read, so that it carries none of
    // their noise.
    const SensorFrame* early = before > 0 ? &frames_[before - 1] : nullptr;
    // At a frame's own time the next frame is the later neighbour; between two frames it is the
    // one after b.
    const std::size_t lateIndex = before + (atFrame ? 1 : 2);
    const SensorFrame* late = lateIndex < frames_.size() ? &frames_[lateIndex] : nullptr;
    // Too wide a span would average over motion unlike that at the instant, so the velocities stay
    // zero.
    if (early != nullptr && late != nullptr && late->time - early->time > 3.0 * maxGap)
        early = late = nullptr;
    for (const Body& own : a.bodies) {
        MovingBody result = still(own, a.sensorPosition);
        const Reading ownReading = result.reading;
        if (!atFrame) {
            const Body* next = bodyWithId(*b, own.id);
            // A body missing from the later frame is left out of the result, not held at its last
            // place.
            if (next == nullptr) continue;
            const MovingBody later = still(*next, b->sensorPosition);
            const bool same = sameLabels(ownReading, later.reading);
            const double w = (time - a.time) / (b->time - a.time);
            result.labelsCertain = result.labelsCertain && later.labelsCertain;
            result.mirroredUsable = same;
            for (int k = 0; k < kJointCount; ++k) {
                Joint& joint = result.body.joints[k];
                const Joint& other = later.body.joints[k];
                // The weaker state wins: a joint tracked in one frame and inferred in the other
                // comes out inferred.
                joint.state = std::min(joint.state, other.state);
                // Blending a left joint with a right one would give a point between the two limbs,
                // so paired joints are given up and those on the centre line kept.
                if (!same && mirroredJoint(k) != k) joint.state = notTracked;
                joint.position = (1.0 - w) * joint.position + w * other.position;
                result.body.rotations[k] =
                    result.body.rotations[k].slerp(w, later.body.rotations[k]);
            }
        }
        const Body* first = early != nullptr ? bodyWithId(*early, own.id) : nullptr;
        const Body* last = late != nullptr ? bodyWithId(*late, own.id) : nullptr;
        if (first != nullptr && last != nullptr) {
            const MovingBody from = still(*first, early->sensorPosition);
            const MovingBody to = still(*last, late->sensorPosition);
            const bool same = result.mirroredUsable && sameLabels(from.reading, to.reading) &&
                              sameLabels(from.reading, ownReading);
            const double span = late->time - early->time;
            for (int k = 0; k < kJointCount; ++k) {
                // A skipped joint keeps the zero velocity that still gave it.
                if (from.body.joints[k].state == notTracked ||
                    to.body.joints[k].state == notTracked || (!same && mirroredJoint(k) != k))
                    continue;
                result.velocity[k] =
                    (to.body.joints[k].position - from.body.joints[k].position) / span;
            }
        }
        bodies.push_back(std::move(result));
    }
    return true;
}

void BodyMotion::carry(Body& body, Reading reading, double time, double ahead) {
    // An equal time passes, because the bodies of one frame arrive in separate calls and share its
    // slot.
    if (count_ > 0 && time < frames_[newest_].time) return;
    if (count_ == 0 || time > frames_[newest_].time) {
        // A new frame in the oldest slot (its storage reused).
        newest_ = (newest_ + 1) % kFrames;
        count_ = std::min(count_ + 1, kFrames);
        frames_[newest_].time = time;
        frames_[newest_].bodies.clear();
    }
    // The body in the sensor's earlier frames within kSpan, oldest first, where left and right
    // mean what they mean now: the feet read them alike, or each reading was told (and undone).
    std::array<std::pair<const Seen*, double>, kFrames> before{};
    std::size_t found = 0;
    for (std::size_t back = count_ - 1; back > 0; --back) {
        // Adding kFrames keeps the unsigned index from wrapping below zero: with newest_ 1 and
        // count_ 3, back 2 gives slot 5 and back 1 gives slot 0.
        const Frame& frame = frames_[(newest_ + kFrames - back) % kFrames];
        if (frame.time < time - kSpan - 1e-6) continue;
        for (const Seen& seen : frame.bodies) {
            if (seen.id != body.id) continue;
            if (seen.reading == reading ||
                (seen.reading != Reading::unknown && reading != Reading::unknown))
                before[found++] = {&seen, time - frame.time};
            break;
        }
    }
    // Kept as it was seen, not as carried.
    Seen& seen = frames_[newest_].bodies.emplace_back();
    seen.id = body.id;
    seen.reading = reading;
    for (int k = 0; k < kJointCount; ++k) {
        seen.position[k] = body.joints[k].position;
        seen.state[k] = body.joints[k].state;
    }
    if (found == 0 || std::abs(ahead) < kLeastAhead) return;
    // Each joint's velocity over the longest span it was tracked through (the least noise).
    std::array<Eigen::Vector3d, kJointCount> velocity;
    std::array<bool, kJointCount> known{};
    for (int k = 0; k < kJointCount; ++k) {
        if (body.joints[k].state != tracked) continue;
        for (std::size_t f = 0; f < found; ++f) {
            if (before[f].first->state[k] != tracked) continue;
            velocity[k] =
                (body.joints[k].position - before[f].first->position[k]) / before[f].second;
            // Too fast a joint is not retried over a shorter span; it falls back to the torso's
            // velocity.
            known[k] = velocity[k].squaredNorm() <= kMaxSpeed * kMaxSpeed;
            break;
        }
    }
    static constexpr int kTorso[] = {spineBase,    spineMid,      spineShoulder, neck,
                                     shoulderLeft, shoulderRight, hipLeft,       hipRight};
    Eigen::Vector3d torso = Eigen::Vector3d::Zero();
    int count = 0;
    for (int k : kTorso) {
        if (!known[k]) continue;
        torso += velocity[k];
        ++count;
    }
    if (count > 0) torso /= count;
    for (int k = 0; k < kJointCount; ++k) {
        if (body.joints[k].state == notTracked) continue;
        // A negative ahead moves the body back in time. A joint that moved 0.07 m in 0.1 s has 0.7
        // m/s, so an ahead of 0.01 shifts it 7 mm. With no torso velocity known, torso is zero and
        // the joint stays.
        body.joints[k].position += ahead * (known[k] ? velocity[k] : torso);
    }
}

}  // namespace quorvel::fusion
