// The fusing side, apart from the transport: documents from the sensors come in as they
// arrive; they are grouped into moments, and each moment is fused into one document. Each
// sensor's frames wait in a short queue, placed on the moments' instants by their time less
// the sensor's lag (what its calibration learnt: how much later than the reference's its
// frames of one instant are timed); a frame of a later instant than the open moment waits
// for the next. The oldest open moment closes when every live sensor has its frame for it (or
// a later one), or a short wait after its first frame arrived; a frame that comes after its
// moment closed is left out and said. Each frame's time is its capture on the sensor's steady
// clock mapped onto ours (clocks are never assumed to agree), so that calibration compares the
// sensors' joints at one instant. The wall clocks' disagreement is reported. A sensor whose
// documents stop coming is marked stale and no longer waited for; one whose documents are
// malformed, or that is not calibrated, is left out.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calibration_file.h"
#include "document_placement.h"
#include "fusion/fusion_engine.h"

namespace quorvel::fuse {

constexpr int kMaxSensors = 16;

struct FuseSessionOptions {
    std::vector<std::string> sensors;  // fixed, the first is the reference; empty: as they come
    double waitMs = 40.0;              // a moment waits this long for the others after its first
    double staleMs = 1000.0;           // a sensor silent this long is stale
    std::string calibrationPath;       // read at start, written when a calibration changes
    fusion::FusionOptions fusion;
};

struct Incoming {
    std::string sensor;
    std::string text;
    std::int64_t arrivalUs = 0;                      // steady clock of this machine
    std::int64_t arrivalWallUs = 0;                  // wall clock of this machine
    std::optional<std::int64_t> captureWallUs;       // the sensor's wall clock, if it said
    std::optional<std::int64_t> captureMonotonicUs;  // the sensor's steady clock, if it said
    // How its documents have its camera (where the sensor is in them), if that is known.
    std::optional<DocumentPlacement> placement;
};

struct FusedOutput {
    std::string document;  // empty when nobody is in view
    int frame = 0;
    std::int64_t lastArrivalUs = 0;  // the latest document that went into it
    // The instant its joints are of, on our steady clock: the latest capture among its frames
    // (the reference's timing; see FusedFrame::time). The moment's first arrival when no
    // sensor's bodies went in.
    std::int64_t instantUs = 0;
    std::vector<std::string> sensors;  // whose bodies went in
};

// A sensor as the viewer draws it (fuse --serve, on request): its state as the status says it,
// its transform into the reference frame once it has one (the reference's own: identity), and
// its frame of the last fused moment (null when it gave none).
struct SensorSnapshot {
    std::string name;
    std::string state;
    std::optional<fusion::RigidTransform> toReference;
    const fusion::SensorFrame* frame = nullptr;
};

class FuseSession {
public:
    // report gets each line for standard error (without the line end).
    FuseSession(FuseSessionOptions options, std::function<void(const std::string&)> report);
    ~FuseSession();

    // Reads the calibration file (if any); false with error only when it exists and is wrong.
    bool loadCalibration(std::string& error);

    // A document arrived; the moment it closes, if any.
    std::optional<FusedOutput> add(Incoming document);
    // Time passed: the moment whose wait is over, if any; stale sensors are marked.
    std::optional<FusedOutput> tick(std::int64_t nowUs);
    // After a fused moment went out: its calibration work (learning from its frames, reporting,
    // saving the calibration file when it changed). add() and tick() do it first if it was not.
    void afterOutput();
    // What is left of the calibration work, at the end.
    void finish();
    // The sensor's status said offline (its last will, or a clean end).
    void sensorOffline(const std::string& sensor);
    // Its status said online again (it reconnected): waited for again once it publishes.
    void sensorOnline(const std::string& sensor);

    // The status as JSON: reference, and per sensor its state, calibration and clock offset.
    std::string statusJson() const;
    // True once since the last call if the status changed in a way worth publishing at once.
    bool takeStatusChanged();
    // The reference sensor's name (empty until one is known).
    std::string referenceName() const;
    // Every sensor known, in the order they came; valid until the next add() or tick().
    std::vector<SensorSnapshot> sensorSnapshots() const;

private:
    struct Sensor;
    int sensorIndex(const std::string& name);
    std::string stateOf(const Sensor& sensor) const;
    FusedOutput closeMoment();
    // The next moment, from the frames waiting (if any).
    void openFromQueues();
    // A sensor's frame at frameUs on our clock placed as moments compare them (lag-corrected);
    // the interval from its last frame is measured for the period.
    std::int64_t momentTimeOf(Sensor& sensor, std::int64_t frameUs);
    // The instant on the moments' grid of a sensor's frame at frameUs on our clock: its time
    // less the sensor's lag and its phase (a moment's frames are within half a period of its).
    double instantOf(const Sensor& sensor, std::int64_t frameUs) const;
    // Where a sensor's frame at frameUs is against the open moment's instant.
    enum class Place { earlier, open, later };
    Place placeOf(const Sensor& sensor, std::int64_t frameUs) const;
    bool momentComplete() const;
    // A frame that came after its moment closed: left out, and said.
    void lateFrame(Sensor& sensor);
    // timesUs: the placed time of each sensor's frame in the moment closed (kNoFrame: none).
    void learnPhases(const std::vector<std::int64_t>& timesUs);
    void followLags();
    void pairPhases();
    // The sensors' frame period, measured (1/30 s until it is).
    std::int64_t periodUs() const { return periodUs_; }
    void afterFusion();
    void saveCalibration();

    FuseSessionOptions options_;
    std::function<void(const std::string&)> report_;
    fusion::FusionEngine engine_;
    std::vector<std::unique_ptr<Sensor>> sensors_;
    static constexpr std::int64_t kNoFrame = INT64_MIN;
    // A sensor's frames waiting at most (a moment closes on its wait long before).
    static constexpr std::size_t kMaxQueued = 16;
    // What a moment's wait keeps for documents whose transit took longer than usual.
    static constexpr double kTransitMarginUs = 3'000.0;
    // A pairing of the sensors' frames whose frames are this share of a period apart or more
    // is made afresh when a lag changes.
    static constexpr double kKeptPairing = 0.85;
    // The open moment: its first frame's arrival, and its instant: where a frame of phase 0
    // is (time less phase). The instant of the moment closed last.
    std::optional<std::int64_t> momentStart_;
    std::optional<double> momentTimeUs_;
    std::optional<double> lastMomentUs_;
    std::deque<std::int64_t> intervalsUs_;  // recent frame periods of all sensors
    static constexpr std::size_t kIntervals = 31;
    std::int64_t periodUs_ = 33'333;  // their median, once there are five
    // The last fused moment (each sensor's lastFused) waits for its calibration work.
    bool learnPending_ = false;
    int frame_ = 0;
    std::array<double, 4> floor_{};
    double cameraHeight_ = -1.0;
    bool statusChanged_ = true;
    std::optional<CalibrationFile> loaded_;
    std::set<std::string> ignored_;  // sensors heard of but not fused, reported once
};

}  // namespace quorvel::fuse
