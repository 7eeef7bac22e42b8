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
    bool labelsCertain = false;  // the feet told the reading of both frames
    bool mirroredUsable = true;  // left and right joints mean the same in both frames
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

// A body as it is, without motion (a frame taken at the instant itself).
MovingBody still(const Body& body);

}  // namespace quorvel::fusion
