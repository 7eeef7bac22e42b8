#include "fuse_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "frame_documents.h"

namespace quorvel::fuse {

using namespace fusion;

struct FuseSession::Sensor {
    std::string name;
    int index = 0;
    std::optional<SensorFrame> fresh;      // in the moment being gathered
    std::optional<SensorFrame> lastFused;  // what it gave the moment fused last
    std::int64_t freshArrivalUs = 0;
    std::int64_t lastArrivalUs = 0;
    std::int64_t documents = 0;
    std::int64_t malformed = 0;
    bool lastMalformed = false;
    bool stale = false;
    bool offline = false;
    std::string lastError;
    std::optional<double> clockOffsetMs;  // their wall clock behind ours (plus the transit)
    ClockOffset steadyClock;              // their steady clock against ours
    bool clockReported = false;
    // Its frames' place in a moment: their time less the moment's (see laterThanMoment), and
    // the time of its last frame.
    std::optional<double> phaseUs;
    std::optional<std::int64_t> lastTimeUs;
    std::int64_t freshTimeUs = 0;
    CalibrationState reportedState = CalibrationState::collecting;
    int fitsSinceSave = 0;
    double savedRmse = -1.0;

    bool live() const { return !stale && !offline && !lastMalformed; }
};

FuseSession::FuseSession(FuseSessionOptions options, std::function<void(const std::string&)> report)
    : options_(std::move(options)),
      report_(std::move(report)),
      engine_(kMaxSensors, options_.fusion) {
    for (const std::string& name : options_.sensors) sensorIndex(name);
}

FuseSession::~FuseSession() { finish(); }

int FuseSession::sensorIndex(const std::string& name) {
    for (const auto& sensor : sensors_) {
        if (sensor->name == name) return sensor->index;
    }
    if (!options_.sensors.empty() &&
        std::find(options_.sensors.begin(), options_.sensors.end(), name) ==
            options_.sensors.end() &&
        static_cast<int>(sensors_.size()) >= static_cast<int>(options_.sensors.size())) {
        return -1;  // not one of the sensors asked for
    }
    if (static_cast<int>(sensors_.size()) >= kMaxSensors) return -1;
    auto sensor = std::make_unique<Sensor>();
    sensor->name = name;
    sensor->index = static_cast<int>(sensors_.size());
    if (sensor->index == 0) report_("reference sensor: " + name);
    // A saved calibration for this sensor is used at once.
    if (loaded_ && sensor->index > 0) {
        const auto found = loaded_->sensors.find(name);
        if (found != loaded_->sensors.end()) {
            engine_.calibrator(sensor->index)
                .load(found->second.transform, found->second.rmse, found->second.frames);
            sensor->reportedState = CalibrationState::calibrated;
            sensor->savedRmse = found->second.rmse;
            char line[200];
            std::snprintf(line, sizeof line,
                          "sensor %s: calibration loaded (RMSE %.1f mm over %d frames)",
                          name.c_str(), found->second.rmse * 1000.0, found->second.frames);
            report_(line);
        }
    }
    sensors_.push_back(std::move(sensor));
    statusChanged_ = true;
    return sensors_.back()->index;
}

bool FuseSession::loadCalibration(std::string& error) {
    if (options_.calibrationPath.empty()) return true;
    CalibrationFile file;
    bool missing = false;
    if (!readCalibrationFile(options_.calibrationPath, file, error, missing)) {
        if (missing) {
            report_("no calibration file yet at " + options_.calibrationPath +
                    "; calibrating from the bodies");
            error.clear();
            return true;
        }
        return false;
    }
    if (!sensors_.empty() && file.reference != sensors_[0]->name) {
        report_("the calibration file " + options_.calibrationPath + " is for reference " +
                file.reference + ", not " + sensors_[0]->name + "; calibrating afresh");
        return true;
    }
    if (sensors_.empty()) sensorIndex(file.reference);
    loaded_ = file;
    // Sensors already known take their saved calibration now; later ones when they appear.
    for (const auto& sensor : sensors_) {
        const auto found = file.sensors.find(sensor->name);
        if (sensor->index == 0 || found == file.sensors.end()) continue;
        engine_.calibrator(sensor->index)
            .load(found->second.transform, found->second.rmse, found->second.frames);
        sensor->reportedState = CalibrationState::calibrated;
        sensor->savedRmse = found->second.rmse;
        char line[200];
        std::snprintf(line, sizeof line,
                      "sensor %s: calibration loaded (RMSE %.1f mm over %d frames)",
                      sensor->name.c_str(), found->second.rmse * 1000.0, found->second.frames);
        report_(line);
    }
    return true;
}

std::optional<FusedOutput> FuseSession::add(Incoming document) {
    afterOutput();
    const int index = sensorIndex(document.sensor);
    if (index < 0) {
        if (ignored_.insert(document.sensor).second) {
            report_("sensor " + document.sensor + " is not among the sensors to fuse (at most " +
                    std::to_string(kMaxSensors) +
                    ", or those --sensors names); its documents are ignored");
        }
        return tick(document.arrivalUs);
    }
    Sensor& sensor = *sensors_[static_cast<std::size_t>(index)];
    ++sensor.documents;
    sensor.lastArrivalUs = document.arrivalUs;
    if (sensor.stale || sensor.offline) {
        report_("sensor " + sensor.name + " is publishing again");
        sensor.phaseUs.reset();  // its frames' phase is found again
        sensor.stale = sensor.offline = false;
        statusChanged_ = true;
    }
    if (document.captureWallUs) {
        // The least difference seen is the clock offset plus the shortest transit.
        const double offset =
            static_cast<double>(document.arrivalWallUs - *document.captureWallUs) / 1000.0;
        sensor.clockOffsetMs =
            sensor.clockOffsetMs ? std::min(*sensor.clockOffsetMs, offset) : offset;
        if (!sensor.clockReported && std::abs(*sensor.clockOffsetMs) > 200.0 &&
            sensor.documents > 30) {
            char line[200];
            std::snprintf(
                line, sizeof line,
                "sensor %s: its clock is %.0f ms %s ours; its documents are timed on ours",
                sensor.name.c_str(), std::abs(*sensor.clockOffsetMs),
                *sensor.clockOffsetMs > 0 ? "behind" : "ahead of");
            report_(line);
            sensor.clockReported = true;
            statusChanged_ = true;
        }
    }
    SensorFrame frame;
    std::string error;
    if (!readFrameDocument(document.text, frame, error)) {
        ++sensor.malformed;
        if (!sensor.lastMalformed || sensor.malformed % 100 == 1) {
            report_("sensor " + sensor.name + ": malformed document " +
                    std::to_string(sensor.documents) + " left out (" + error + "); " +
                    std::to_string(sensor.malformed) + " so far");
        }
        if (!sensor.lastMalformed) statusChanged_ = true;
        sensor.lastMalformed = true;
        sensor.lastError = error;
        return tick(document.arrivalUs);
    }
    if (sensor.lastMalformed) {
        sensor.lastMalformed = false;
        statusChanged_ = true;
    }
    frame.sensorPosition = sensorInDocument(document.placement, frame.floorClipPlane);
    // Its capture time on our clock when it says one (frames of different sensors are compared
    // at the instants they were taken), else its arrival.
    std::int64_t frameUs = document.arrivalUs;
    if (document.captureMonotonicUs) {
        sensor.steadyClock.add(document.arrivalUs, *document.captureMonotonicUs);
        frameUs = sensor.steadyClock.toLocal(*document.captureMonotonicUs);
    }
    const std::int64_t timeUs = momentTimeOf(sensor, frameUs);
    std::optional<FusedOutput> closed;
    // A frame of a later instant than the open moment's, or a second document from the same
    // sensor before the moment closed: close it first. Completeness alone would let a frame
    // that one sensor dropped pull every later moment one frame out of phase.
    if (momentStart_ && (laterThanMoment(sensor, timeUs) || sensor.fresh)) closed = closeMoment();
    if (!momentStart_) {
        if (!sensor.phaseUs) sensor.phaseUs = 0.0;
        momentStart_ = document.arrivalUs;
        momentTimeUs_ = static_cast<double>(timeUs) - *sensor.phaseUs;
    }
    frame.time = static_cast<double>(frameUs) / 1e6;
    sensor.fresh = std::move(frame);
    sensor.freshArrivalUs = document.arrivalUs;
    sensor.freshTimeUs = timeUs;
    if (closed) return closed;
    bool complete = true;
    for (const auto& other : sensors_) {
        if (other->live() && !other->fresh) complete = false;
    }
    if (complete) return closeMoment();
    return std::nullopt;
}

std::int64_t FuseSession::periodUs() const {
    if (intervalsUs_.size() < 5) return 33'333;
    std::vector<std::int64_t> sorted(intervalsUs_.begin(), intervalsUs_.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    return sorted[sorted.size() / 2];
}

std::int64_t FuseSession::momentTimeOf(Sensor& sensor, std::int64_t frameUs) {
    // Read where the reference's frames are for the same instant (the calibration's lag), when
    // that is within what a moment waits for; a lag beyond it cannot be gathered into one moment.
    std::int64_t timeUs = frameUs;
    if (sensor.index > 0 && engine_.calibrator(sensor.index).calibrated()) {
        const double lagUs = engine_.calibrator(sensor.index).lag() * 1e6;
        if (std::abs(lagUs) < options_.waitMs * 1000.0) timeUs -= std::llround(lagUs);
    }
    if (sensor.lastTimeUs) {
        const std::int64_t interval = timeUs - *sensor.lastTimeUs;
        if (interval >= 5'000 && interval <= 100'000) {
            intervalsUs_.push_back(interval);
            if (intervalsUs_.size() > 31) intervalsUs_.pop_front();
        }
    }
    sensor.lastTimeUs = timeUs;
    return timeUs;
}

bool FuseSession::laterThanMoment(Sensor& sensor, std::int64_t timeUs) {
    const double period = static_cast<double>(periodUs());
    const double time = static_cast<double>(timeUs);
    if (!momentTimeUs_) {
        if (!sensor.phaseUs) sensor.phaseUs = 0.0;
        return false;
    }
    // A sensor first seen takes its place in the open moment when its frame is at most a
    // period after it (sensors at any phases, in the order they arrive).
    if (!sensor.phaseUs) {
        const double since = time - *momentTimeUs_;
        sensor.phaseUs = since >= 0.0 && since < period ? since : 0.0;
    }
    // More than half a period past where this sensor's frame of the moment's instant would be.
    return time - *sensor.phaseUs - *momentTimeUs_ > 0.5 * period;
}

void FuseSession::learnPhases() {
    // Each sensor's phase follows its frames' place in the moments it took part in, so that
    // frames of one instant stay together as the sensors' phases drift or a lag is learnt.
    if (!momentTimeUs_) return;
    const double period = static_cast<double>(periodUs());
    for (const auto& sensor : sensors_) {
        if (!sensor->fresh || !sensor->phaseUs) continue;
        double off = static_cast<double>(sensor->freshTimeUs) - *sensor->phaseUs - *momentTimeUs_;
        off -= period * std::round(off / period);
        *sensor->phaseUs += 0.25 * off;
    }
}

std::optional<FusedOutput> FuseSession::tick(std::int64_t nowUs) {
    afterOutput();
    for (const auto& sensor : sensors_) {
        if (!sensor->stale && sensor->documents > 0 &&
            static_cast<double>(nowUs - sensor->lastArrivalUs) > options_.staleMs * 1000.0) {
            sensor->stale = true;
            statusChanged_ = true;
            report_("sensor " + sensor->name + " stopped publishing; fusing the others");
        }
    }
    if (momentStart_ && static_cast<double>(nowUs - *momentStart_) >= options_.waitMs * 1000.0)
        return closeMoment();
    if (momentStart_) {
        bool complete = true;
        for (const auto& other : sensors_) {
            if (other->live() && !other->fresh) complete = false;
        }
        if (complete) return closeMoment();
    }
    return std::nullopt;
}

void FuseSession::sensorOffline(const std::string& name) {
    for (const auto& sensor : sensors_) {
        if (sensor->name != name || sensor->offline) continue;
        sensor->offline = true;
        statusChanged_ = true;
        report_("sensor " + name + " is offline; fusing the others");
    }
}

void FuseSession::sensorOnline(const std::string& name) {
    for (const auto& sensor : sensors_) {
        if (sensor->name != name || !sensor->offline) continue;
        sensor->offline = false;
        // Not waited for until its documents come again.
        sensor->stale = true;
        statusChanged_ = true;
        report_("sensor " + name + " is online again");
    }
}

FusedOutput FuseSession::closeMoment() {
    afterOutput();
    std::vector<const SensorFrame*> frames(kMaxSensors, nullptr);
    FusedOutput output;
    for (const auto& sensor : sensors_) {
        if (!sensor->fresh) continue;
        frames[static_cast<std::size_t>(sensor->index)] = &*sensor->fresh;
        output.lastArrivalUs = std::max(output.lastArrivalUs, sensor->freshArrivalUs);
    }
    const double time = static_cast<double>(momentStart_.value_or(0)) / 1e6;
    // Only what the fused document needs happens before it goes out; the calibrators learn from
    // these frames in afterOutput.
    const FusedFrame fused = engine_.fuseOnly(frames, time);
    output.instantUs = std::llround(fused.time * 1e6);
    learnPhases();
    if (frames[0] != nullptr) {
        floor_ = frames[0]->floorClipPlane;
        cameraHeight_ = frames[0]->cameraHeight;
    }
    for (int s : fused.sensorsUsed)
        output.sensors.push_back(sensors_[static_cast<std::size_t>(s)]->name);
    output.frame = frame_++;
    output.document = fusedDocument(fused.people, floor_, cameraHeight_, output.frame);
    for (const auto& sensor : sensors_) {
        sensor->lastFused = std::move(sensor->fresh);
        sensor->fresh.reset();
    }
    learnPending_ = true;
    momentStart_.reset();
    return output;
}

void FuseSession::afterOutput() {
    if (!learnPending_) return;
    learnPending_ = false;
    std::vector<const SensorFrame*> frames(kMaxSensors, nullptr);
    for (const auto& sensor : sensors_) {
        if (sensor->lastFused)
            frames[static_cast<std::size_t>(sensor->index)] = &*sensor->lastFused;
    }
    engine_.learn(frames);
    afterFusion();
}

void FuseSession::finish() { afterOutput(); }

void FuseSession::afterFusion() {
    bool save = false;
    for (const auto& sensor : sensors_) {
        if (sensor->index == 0) continue;
        const CalibrationReport& report = engine_.calibrator(sensor->index).report();
        if (report.state != sensor->reportedState) {
            char line[240];
            if (report.state == CalibrationState::calibrated) {
                std::snprintf(line, sizeof line,
                              "sensor %s: calibrated to %s, RMSE %.1f mm over %d frames",
                              sensor->name.c_str(), sensors_[0]->name.c_str(), report.rmse * 1000.0,
                              report.framesUsed);
            } else {
                std::snprintf(line, sizeof line,
                              "sensor %s: calibration failed (%s); it is left out",
                              sensor->name.c_str(), report.problem.c_str());
            }
            report_(line);
            sensor->reportedState = report.state;
            statusChanged_ = true;
        }
        if (report.state == CalibrationState::calibrated && report.rmse != sensor->savedRmse) {
            sensor->savedRmse = report.rmse;
            save = true;
        }
    }
    // Saved with every change (after the moment's document went out), so that the file always
    // holds the calibration the fused documents and the viewer use.
    if (save) saveCalibration();
}

void FuseSession::saveCalibration() {
    if (options_.calibrationPath.empty() || sensors_.empty()) return;
    {
        CalibrationFile file;
        if (loaded_) file = *loaded_;
        file.reference = sensors_[0]->name;
        for (const auto& sensor : sensors_) {
            if (sensor->index == 0 || !engine_.calibrator(sensor->index).calibrated()) continue;
            const CalibrationReport& report = engine_.calibrator(sensor->index).report();
            file.sensors[sensor->name] = {report.transform, report.rmse, report.framesUsed};
        }
        std::string error;
        if (!writeCalibrationFile(options_.calibrationPath, file, error)) report_(error);
    }
}

std::string FuseSession::stateOf(const Sensor& sensor) const {
    if (sensor.offline) return "offline";
    if (sensor.stale) return "stale";
    if (sensor.lastMalformed) return "malformed";
    if (sensor.index == 0) return "reference";
    const CalibrationState state = engine_.calibrator(sensor.index).report().state;
    return state == CalibrationState::calibrated ? "calibrated"
           : state == CalibrationState::failed   ? "failed"
                                                 : "calibrating";
}

std::string FuseSession::referenceName() const {
    return sensors_.empty() ? std::string() : sensors_[0]->name;
}

std::vector<SensorSnapshot> FuseSession::sensorSnapshots() const {
    std::vector<SensorSnapshot> snapshots;
    for (const auto& sensor : sensors_) {
        SensorSnapshot snapshot;
        snapshot.name = sensor->name;
        snapshot.state = stateOf(*sensor);
        if (sensor->index == 0) {
            snapshot.toReference = RigidTransform{};
        } else if (engine_.calibrator(sensor->index).calibrated()) {
            snapshot.toReference = engine_.calibrator(sensor->index).report().transform;
        }
        if (sensor->lastFused) snapshot.frame = &*sensor->lastFused;
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

std::string FuseSession::statusJson() const {
    nlohmann::json status;
    status["state"] = "online";
    status["reference"] = sensors_.empty() ? "" : sensors_[0]->name;
    status["sensors"] = nlohmann::json::object();
    for (const auto& sensor : sensors_) {
        nlohmann::json entry;
        const CalibrationReport& report = engine_.calibrator(sensor->index).report();
        entry["state"] = stateOf(*sensor);
        entry["documents"] = sensor->documents;
        entry["malformed"] = sensor->malformed;
        if (sensor->lastMalformed) entry["problem"] = sensor->lastError;
        if (sensor->index > 0) {
            entry["calibration"] = {{"rmseMm", std::round(report.rmse * 10000.0) / 10.0},
                                    {"frames", report.framesUsed}};
            if (report.state != CalibrationState::calibrated)
                entry["calibration"]["problem"] = report.problem;
            if (report.state == CalibrationState::calibrated) {
                nlohmann::json rotation = nlohmann::json::array();
                for (int r = 0; r < 3; ++r) {
                    rotation.push_back({report.transform.rotation(r, 0),
                                        report.transform.rotation(r, 1),
                                        report.transform.rotation(r, 2)});
                }
                entry["calibration"]["rotation"] = rotation;
                entry["calibration"]["translation"] = {report.transform.translation.x(),
                                                       report.transform.translation.y(),
                                                       report.transform.translation.z()};
            }
        }
        if (sensor->clockOffsetMs) entry["clockOffsetMs"] = std::round(*sensor->clockOffsetMs);
        status["sensors"][sensor->name] = entry;
    }
    return status.dump();
}

bool FuseSession::takeStatusChanged() {
    const bool changed = statusChanged_;
    statusChanged_ = false;
    return changed;
}

}  // namespace quorvel::fuse
