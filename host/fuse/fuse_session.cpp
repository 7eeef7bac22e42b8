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
    // Its frames not yet in a moment, in the order they came: the open moment's, and those of
    // later instants that came before it closed.
    struct Queued {
        SensorFrame frame;
        std::int64_t arrivalUs = 0;
        std::int64_t frameUs = 0;  // its time on our clock (frame.time), before the lag
    };
    std::deque<Queued> queue;
    std::optional<SensorFrame> lastFused;  // what it gave the moment fused last
    bool inLastMoment = false;             // it gave the moment closed last a frame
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
    // Its frames' place in a moment: their time less the moment's (see placeOf), and the
    // time of its last frame.
    std::optional<double> phaseUs;
    std::optional<std::int64_t> lastTimeUs;
    // The lag its frames are placed by (its calibration's, when a moment can wait for it), and
    // how long after that placed time its documents arrive (smoothed): where in a moment's wait
    // they come.
    std::int64_t lagUs = 0;
    std::optional<double> delayUs;
    std::int64_t late = 0;  // frames that came after their moment closed
    bool lateReported = false;
    bool lagReported = false;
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
        sensor.queue.clear();    // what it sent before is of moments long closed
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
    const double delay = static_cast<double>(document.arrivalUs - timeUs);
    sensor.delayUs = sensor.delayUs ? *sensor.delayUs + 0.1 * (delay - *sensor.delayUs) : delay;
    frame.time = static_cast<double>(frameUs) / 1e6;
    // The open moment closes first when its wait is over by this document's arrival (as tick
    // would have closed it).
    std::optional<FusedOutput> closed;
    if (momentStart_ &&
        static_cast<double>(document.arrivalUs - *momentStart_) >= options_.waitMs * 1000.0)
        closed = closeMoment();
    const double period = static_cast<double>(periodUs());
    // A sensor first seen takes its place in the open moment (or after the last one) when its
    // frame is less than a period after it (sensors at any phases, in the order they arrive).
    bool firstSeen = false;
    if (!sensor.phaseUs) {
        firstSeen = true;
        const std::optional<double> anchor = momentStart_ ? momentTimeUs_ : lastMomentUs_;
        const double since = anchor ? static_cast<double>(timeUs) - *anchor : 0.0;
        sensor.phaseUs = since < period ? since : 0.0;
    }
    bool second = false;
    if (momentStart_) {
        const Place place = placeOf(sensor, frameUs);
        if (place == Place::earlier && !firstSeen) {
            lateFrame(sensor);
            return closed;
        }
        // A second frame of the same sensor for the open moment: it closes (a frame of the
        // sensor's next instant, however near in time).
        second = place == Place::open &&
                 std::any_of(sensor.queue.begin(), sensor.queue.end(),
                             [&](const Sensor::Queued& queued) {
                                 return placeOf(sensor, queued.frameUs) == Place::open;
                             });
        sensor.queue.push_back({std::move(frame), document.arrivalUs, frameUs});
        if (sensor.queue.size() > kMaxQueued) {
            sensor.queue.pop_front();
            lateFrame(sensor);
        }
    } else {
        // No moment open: a frame of the instant of the moment closed last, which this sensor
        // gave nothing, or of an earlier one, came too late to be gathered.
        const double at = instantOf(sensor, frameUs);
        if (lastMomentUs_ && !firstSeen &&
            (at - *lastMomentUs_ < -0.5 * period ||
             (at - *lastMomentUs_ <= 0.5 * period && !sensor.inLastMoment))) {
            lateFrame(sensor);
            return closed;
        }
        sensor.queue.push_back({std::move(frame), document.arrivalUs, frameUs});
        momentStart_ = document.arrivalUs;
        momentTimeUs_ = at;
    }
    // Paired with the others by its frames' instant, as far as the moments' wait allows.
    if (firstSeen) pairPhases();
    if (closed) return closed;
    if (second || momentComplete()) return closeMoment();
    return std::nullopt;
}

std::int64_t FuseSession::momentTimeOf(Sensor& sensor, std::int64_t frameUs) {
    const std::int64_t timeUs = frameUs - sensor.lagUs;
    if (sensor.lastTimeUs) {
        const std::int64_t interval = timeUs - *sensor.lastTimeUs;
        if (interval >= 5'000 && interval <= 100'000) {
            intervalsUs_.push_back(interval);
            if (intervalsUs_.size() > kIntervals) intervalsUs_.pop_front();
            // The median of the recent periods (1/30 s until there are a few), measured once
            // here rather than wherever a frame is placed.
            if (intervalsUs_.size() >= 5) {
                std::array<std::int64_t, kIntervals> sorted{};
                std::copy(intervalsUs_.begin(), intervalsUs_.end(), sorted.begin());
                const auto end = sorted.begin() + static_cast<long>(intervalsUs_.size());
                const auto middle = sorted.begin() + static_cast<long>(intervalsUs_.size() / 2);
                std::nth_element(sorted.begin(), middle, end);
                periodUs_ = *middle;
            }
        }
    }
    sensor.lastTimeUs = timeUs;
    return timeUs;
}

double FuseSession::instantOf(const Sensor& sensor, std::int64_t frameUs) const {
    return static_cast<double>(frameUs - sensor.lagUs) - sensor.phaseUs.value_or(0.0);
}

FuseSession::Place FuseSession::placeOf(const Sensor& sensor, std::int64_t frameUs) const {
    const double period = static_cast<double>(periodUs());
    // More than half a period from where this sensor's frame of the moment's instant would be.
    const double off = instantOf(sensor, frameUs) - momentTimeUs_.value_or(0.0);
    if (off < -0.5 * period) return Place::earlier;
    return off <= 0.5 * period ? Place::open : Place::later;
}

bool FuseSession::momentComplete() const {
    if (!momentStart_) return false;
    // Every live sensor has its frame for the moment, or one of a later instant (it has none).
    for (const auto& sensor : sensors_) {
        if (!sensor->live()) continue;
        if (!std::any_of(sensor->queue.begin(), sensor->queue.end(),
                         [&](const Sensor::Queued& queued) {
                             return placeOf(*sensor, queued.frameUs) != Place::earlier;
                         }))
            return false;
    }
    return true;
}

void FuseSession::lateFrame(Sensor& sensor) {
    ++sensor.late;
    if (sensor.lateReported && sensor.late % 100 != 1) return;
    sensor.lateReported = true;
    char line[240];
    std::snprintf(line, sizeof line,
                  "sensor %s: a frame came after its moment closed (%.0f ms of wait); left out, "
                  "%lld so far",
                  sensor.name.c_str(), options_.waitMs, static_cast<long long>(sensor.late));
    report_(line);
}

void FuseSession::openFromQueues() {
    // The earliest frame waiting opens the next moment; the moment waits from the first
    // arrival among the frames of its instant.
    const Sensor* first = nullptr;
    for (const auto& sensor : sensors_) {
        if (sensor->queue.empty()) continue;
        if (first == nullptr || sensor->queue.front().arrivalUs < first->queue.front().arrivalUs)
            first = sensor.get();
    }
    if (first == nullptr) return;
    momentTimeUs_ = instantOf(*first, first->queue.front().frameUs);
    momentStart_ = first->queue.front().arrivalUs;
    for (const auto& sensor : sensors_) {
        for (const Sensor::Queued& queued : sensor->queue) {
            if (placeOf(*sensor, queued.frameUs) == Place::open)
                momentStart_ = std::min(*momentStart_, queued.arrivalUs);
        }
    }
}

void FuseSession::learnPhases(const std::vector<std::int64_t>& timesUs) {
    // Each sensor's phase follows its frames' place in the moments it took part in, so that
    // frames of one instant stay together as the sensors' phases drift or a lag is learnt.
    if (!momentTimeUs_) return;
    const double period = static_cast<double>(periodUs());
    for (const auto& sensor : sensors_) {
        const std::int64_t timeUs = timesUs[static_cast<std::size_t>(sensor->index)];
        if (timeUs == kNoFrame || !sensor->phaseUs) continue;
        double off = static_cast<double>(timeUs) - *sensor->phaseUs - *momentTimeUs_;
        off -= period * std::round(off / period);
        *sensor->phaseUs += 0.25 * off;
    }
}

void FuseSession::followLags() {
    // A sensor's frames are placed by its calibration's lag once it has one that a moment can
    // wait for; its phase moves with it, and the sensors' frames are paired afresh.
    bool changed = false;
    for (const auto& sensor : sensors_) {
        if (sensor->index == 0 || !engine_.calibrator(sensor->index).calibrated()) continue;
        const double lagUs = engine_.calibrator(sensor->index).lag() * 1e6;
        if (std::abs(lagUs) >= options_.waitMs * 1000.0) {
            if (!sensor->lagReported) {
                char line[240];
                std::snprintf(line, sizeof line,
                              "sensor %s: its frames are timed %.0f ms %s the reference's of "
                              "the same instant, more than a moment waits (%.0f ms); they are "
                              "gathered as they arrive, not by their instant",
                              sensor->name.c_str(), std::abs(lagUs) / 1000.0,
                              lagUs > 0 ? "later than" : "earlier than", options_.waitMs);
                report_(line);
                sensor->lagReported = true;
            }
            continue;
        }
        const std::int64_t lag = std::llround(lagUs);
        if (lag == sensor->lagUs) continue;
        const double shift = static_cast<double>(lag - sensor->lagUs);
        sensor->lagUs = lag;
        if (sensor->phaseUs) *sensor->phaseUs -= shift;
        if (sensor->delayUs) *sensor->delayUs += shift;
        if (sensor->lastTimeUs) *sensor->lastTimeUs -= std::llround(shift);
        changed = true;
    }
    if (changed) pairPhases();
}

void FuseSession::pairPhases() {
    // Which frame of each sensor goes with which of the others (each phase moved by whole
    // periods). The pairing as it is, if its frames of one instant are clearly less than a
    // period apart and arrive within a moment's wait (less a margin for the transit's jitter); else
    // the pairing whose frames are nearest in time of those that arrive within it; if none does,
    // the one whose documents arrive closest together.
    std::vector<Sensor*> placed;
    for (const auto& sensor : sensors_) {
        if (sensor->phaseUs && sensor->delayUs && sensor->live()) placed.push_back(sensor.get());
    }
    if (placed.size() < 2) return;
    const double period = static_cast<double>(periodUs());
    const double wait = options_.waitMs * 1000.0 - kTransitMarginUs;
    auto within = [&](double phase, double start) {
        return phase - period * std::floor((phase - start) / period);
    };
    // The pairing from a sensor's phase (each other's the next at or after it), or as it is.
    struct Pairing {
        double frames = 0.0, arrivals = 0.0;
        bool better(const Pairing& other, double wait) const {
            const bool fits = arrivals <= wait, otherFits = other.arrivals <= wait;
            if (fits != otherFits) return fits;
            // Less than a millisecond better is not worth pairing afresh.
            return fits ? frames < other.frames - 1000.0 : arrivals < other.arrivals - 1000.0;
        }
    };
    auto pairing = [&](std::optional<double> start) {
        double first = 1e300, last = -1e300, least = 1e300, most = -1e300;
        for (const Sensor* sensor : placed) {
            const double phase = start ? within(*sensor->phaseUs, *start) : *sensor->phaseUs;
            first = std::min(first, phase);
            last = std::max(last, phase);
            least = std::min(least, phase + *sensor->delayUs);
            most = std::max(most, phase + *sensor->delayUs);
        }
        return Pairing{last - first, most - least};
    };
    Pairing best = pairing(std::nullopt);
    // Kept while its frames of one instant are clearly less than a period apart and arrive
    // within the wait: pairing afresh would only trade one sensor's carried motion for
    // another's (and the latest frame's, which times the moment, for one whose lag is less
    // certain). Nearly a period apart, they are of neighbouring instants.
    if (best.frames < kKeptPairing * period && best.arrivals <= wait) return;
    std::optional<double> bestStart;
    for (const Sensor* from : placed) {
        const Pairing candidate = pairing(*from->phaseUs);
        if (candidate.better(best, wait)) {
            best = candidate;
            bestStart = *from->phaseUs;
        }
    }
    if (!bestStart) return;
    for (Sensor* sensor : placed) *sensor->phaseUs = within(*sensor->phaseUs, *bestStart);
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
    if (momentComplete()) return closeMoment();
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
    std::vector<std::int64_t> timesUs(kMaxSensors, kNoFrame);
    std::vector<std::optional<SensorFrame>> taken(sensors_.size());
    FusedOutput output;
    for (const auto& sensor : sensors_) {
        // Frames of earlier instants (placed afresh since they came) are left out; the
        // sensor's frame of the moment's instant goes in; later ones wait.
        while (!sensor->queue.empty() &&
               placeOf(*sensor, sensor->queue.front().frameUs) == Place::earlier) {
            sensor->queue.pop_front();
            lateFrame(*sensor);
        }
        sensor->inLastMoment = false;
        if (sensor->queue.empty() || placeOf(*sensor, sensor->queue.front().frameUs) != Place::open)
            continue;
        Sensor::Queued& queued = sensor->queue.front();
        const auto index = static_cast<std::size_t>(sensor->index);
        output.lastArrivalUs = std::max(output.lastArrivalUs, queued.arrivalUs);
        timesUs[index] = queued.frameUs - sensor->lagUs;
        taken[index] = std::move(queued.frame);
        frames[index] = &*taken[index];
        sensor->queue.pop_front();
        sensor->inLastMoment = true;
    }
    const double time = static_cast<double>(momentStart_.value_or(0)) / 1e6;
    // Only what the fused document needs happens before it goes out; the calibrators learn from
    // these frames in afterOutput.
    const FusedFrame fused = engine_.fuseOnly(frames, time);
    output.instantUs = std::llround(fused.time * 1e6);
    learnPhases(timesUs);
    if (frames[0] != nullptr) {
        floor_ = frames[0]->floorClipPlane;
        cameraHeight_ = frames[0]->cameraHeight;
    }
    for (int s : fused.sensorsUsed)
        output.sensors.push_back(sensors_[static_cast<std::size_t>(s)]->name);
    output.frame = frame_++;
    output.document = fusedDocument(fused.people, floor_, cameraHeight_, output.frame);
    for (const auto& sensor : sensors_)
        sensor->lastFused = std::move(taken[static_cast<std::size_t>(sensor->index)]);
    learnPending_ = true;
    lastMomentUs_ = momentTimeUs_;
    momentTimeUs_.reset();
    momentStart_.reset();
    openFromQueues();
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
    followLags();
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
