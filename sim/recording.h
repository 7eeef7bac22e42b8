// What the simulated runtime plays: frames and their bodies in delivery order, as the loader
// fills them from a recording file and as the default session generator builds them.
#pragma once

#include "sensor_runtime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::sim {

// Calls that a recording can make fail, one bit each.
enum FrameFailure : std::uint8_t {
    kFailFloorClipPlane = 1u << 0,
    kFailBodyData = 1u << 1,
};

enum BodyFailure : std::uint8_t {
    kFailIsTracked = 1u << 0,
    kFailTrackingId = 1u << 1,
    kFailJoints = 1u << 2,
    kFailOrientations = 1u << 3,
    kFailHandLeft = 1u << 4,
    kFailHandRight = 1u << 5,
};

struct BodyRecord {
    bool tracked = false;
    std::uint8_t failures = 0;
    UINT64 trackingId = 0;
    HandState handLeft = HandState_Unknown;
    HandState handRight = HandState_Unknown;
    Joint joints[JointType_Count];
    JointOrientation orientations[JointType_Count];
};

// A body slot that holds no one: not tracked, zero values, joint k labelled JointType k.
BodyRecord untrackedBody();

struct FrameRecord {
    double t = 0.0;  // milliseconds after the run's first AcquireLatestFrame (real time)
    Vector4 floorClipPlane{0.0f, 0.0f, 0.0f, 0.0f};
    std::uint8_t failures = 0;
    std::uint8_t bodyCount = 0;   // slots given; the rest of the six are untracked
    std::uint32_t firstBody = 0;  // index of slot 0 in Recording::bodies
};

// The bodies of a recording in frame order, held in the blocks they were built in: a large file
// is read in parts side by side, and each part's bodies stay where they were read rather than
// being copied together (a body is about 1 kB; copying them is a large share of loading).
class BodyList {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const BodyRecord& operator[](std::size_t i) const { return locate(i); }
    BodyRecord& operator[](std::size_t i) { return const_cast<BodyRecord&>(locate(i)); }
    BodyRecord& back() { return blocks_.back().back(); }

    void push_back(const BodyRecord& body) {
        if (blocks_.empty()) addBlock({});
        blocks_.back().push_back(body);
        ++size_;
    }
    // Appends the bodies of `block`, which is kept as it is.
    void append(std::vector<BodyRecord>&& block) {
        if (block.empty()) return;
        size_ += block.size();
        addBlock(std::move(block));
    }

private:
    void addBlock(std::vector<BodyRecord>&& block) {
        starts_.push_back(size_ - block.size());
        blocks_.push_back(std::move(block));
    }
    const BodyRecord& locate(std::size_t i) const {
        if (blocks_.size() == 1) return blocks_.front()[i];
        const std::size_t b =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) -
                                     starts_.begin()) -
            1;
        return blocks_[b][i - starts_[b]];
    }

    std::vector<std::vector<BodyRecord>> blocks_;
    std::vector<std::size_t> starts_;  // index of each block's first body
    std::size_t size_ = 0;
};

struct Recording {
    std::vector<FrameRecord> frames;
    BodyList bodies;
    // When each frame becomes available in real time: t made non-decreasing (a frame never
    // arrives before the one in front of it; a NaN t keeps the previous time).
    std::vector<double> availableAt;
    // Length of one pass in real time when looping: the last frame's time plus one frame step.
    double loopPeriodMs = 0.0;
    bool defaultSession = false;

    // Fills availableAt and loopPeriodMs from the frames' t.
    void finishTiming();
};

inline constexpr double kFrameStepMs = 33.333;

}  // namespace quorvel::sim
