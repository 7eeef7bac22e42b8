// Time on the fusing side. Each sensor stamps its documents on its own clock, which need not
// agree with ours (another PC: another boot time, another wall clock); what arrives is mapped
// onto our steady clock by the least delay seen, and a sensor's bodies are read at any instant
// between two of its frames, so that joints of different sensors are compared at one moment
// whatever their frame phases.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "back_to_front.h"
#include "skeleton.h"

namespace quorvel::fusion {

// A sensor's clock against ours: arrival minus capture is its offset plus the transit, and the
// least of it over the last seconds (the lower envelope) is its offset plus the shortest transit.
// Windows of a few seconds let it follow a clock that drifts; a sensor whose clock jumped (it
// restarted) is measured afresh.
class ClockOffset {
public:
    // One message: its arrival on our steady clock and its capture on the sensor's (microseconds).
    void add(std::int64_t arrivalUs, std::int64_t captureUs);
    bool known() const { return !windows_.empty(); }
    // The sensor's capture time on our clock.
    std::int64_t toLocal(std::int64_t captureUs) const { return captureUs + offsetUs(); }
    std::int64_t offsetUs() const;

    static constexpr std::int64_t kWindowUs = 2'000'000;
    static constexpr std::size_t kWindows = 8;
    static constexpr std::int64_t kJumpUs = 1'000'000;  // above the envelope by this: a new clock

private:
    struct Window {
        std::int64_t start = 0;  // arrival
        std::int64_t least = 0;
    };
    std::deque<Window> windows_;
};

// A body read at an instant between two frames of a sensor: joints interpolated, with their
// velocity (metres per second; zero where unknown), in the sensor's frame with a back-to-front
// reading undone.
struct MovingBody {
    Body body;
    std::array<Eigen::Vector3d, kJointCount> velocity;
    Reading reading = Reading::unknown;  // what the feet told of the frame read (undone in body)
    bool labelsCertain = false;          // the feet told the reading of both frames
    bool mirroredUsable = true;          // left and right joints mean the same in both frames
};

// A sensor's recent frames (times in seconds on our clock, in order).
class FrameHistory {
public:
    explicit FrameHistory(std::size_t keep = 20) : keep_(keep) {}
    // A frame older than the newest is ignored.
    void add(const SensorFrame& frame);
    bool empty() const { return frames_.empty(); }
    double newest() const { return frames_.back().time; }
    double oldest() const { return frames_.front().time; }
    // The time of the frame before the newest: instants up to it can be read with a velocity.
    double beforeNewest() const {
        return frames_.size() < 2 ? -1e300 : frames_[frames_.size() - 2].time;
    }
    // The sensor's bodies at `time`: each body (by its tracking id) in the last frame at or
    // before it and the first after, at most maxGap seconds apart, interpolated; at a frame's own
    // time its bodies as they are. The velocity is measured between the frames either side of
    // those (when there are). False when the frames do not reach the instant.
    bool bodiesAt(double time, std::vector<MovingBody>& bodies, double maxGap = 0.05) const;

private:
    std::size_t keep_;
    std::deque<SensorFrame> frames_;
};

// A body as it is, without motion (a frame taken at the instant itself), its labels read from
// the feet with the sensor at `sensor` (the frame's SensorFrame::sensorPosition).
MovingBody still(const Body& body, const std::optional<Eigen::Vector3d>& sensor);

// One sensor's bodies carried from the instant its frame was taken to a nearby one (the instant
// of a moment whose frames were taken at different instants, up to a frame period apart): each
// joint moved along its velocity since the sensor's previous frame of the same body, so that
// nothing waits for a later frame. A joint tracked in both frames has its own velocity; one that
// is not (inferred, or just found) moves with the torso. The velocity is measured over the
// sensor's last frames (kSpan), from the oldest of them that has the joint tracked, so that a
// dropped frame only lengthens it. A body first seen, seen again after a longer gap or with a
// new tracking id, or whose left and right do not mean the same in its earlier frames, stays
// where it is.
class BodyMotion {
public:
    // body (its labels as fused: read back to front undone, `reading` what the feet told), from
    // a frame taken at `time`, moved by `ahead` seconds; it is kept for the sensor's next frame.
    // Bodies of one frame come with one time, frames in order; an older frame is not carried.
    void carry(Body& body, Reading reading, double time, double ahead);

    // Seconds back the velocity is measured over at most (about four frames: over one, the
    // joints' noise grew by more than the motion it took out), and the frames kept for it.
    static constexpr double kSpan = 0.14;
    static constexpr std::size_t kFrames = 6;
    static constexpr double kMaxSpeed = 6.0;  // metres per second: faster is a mismatch
    // Frames closer than this to the instant are left as they are (no joint would move a mm).
    static constexpr double kLeastAhead = 0.0005;

private:
    struct Seen {
        std::uint64_t id = 0;
        Reading reading = Reading::unknown;
        std::array<Eigen::Vector3d, kJointCount> position;
        std::array<int, kJointCount> state;
    };
    struct Frame {
        double time = 0.0;
        std::vector<Seen> bodies;
    };
    std::array<Frame, kFrames> frames_;  // a ring: the newest at newest_, count_ in use
    std::size_t newest_ = 0, count_ = 0;
};

}  // namespace quorvel::fusion
