// Accuracy and delay of fusing several sensors, printed as a report (no pass or fail):
//  1. the simulated rig (4 sensors around a 4 m space; one person walking for 10 s, then three),
//     fused in process from the bodies as each sensor sees them: calibration error against the
//     true poses, fused joint error against the ground truth beside the best single sensor's,
//     joints missing from the fused bodies while a sensor tracks them, and how often each person
//     keeps one fused id; and the calibration of the same rig received as fuse receives it live
//     (frame phases, latencies and clocks that disagree), from the bodies and from a true file;
//  2. the work fuse does per moment (8 sensors of 6 bodies), in process: reading a document,
//     and from the moment's last document read to its fused document written;
//  3. the delay through a real broker: 8 sensors of 6 bodies each at 30 frames per second
//     published to mosquitto, fused by a `quorvel fuse` process, the fused documents read back:
//     from the moment's last publish to its document's arrival in fuse, from there to the fused
//     document out, from there to its arrival at a reader, and end to end from the last publish
//     to the fused document's arrival;
//     beside it one document's trip through the broker alone. `--work` runs 2 only, `--delay
//     [SECONDS]` 3.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "background_process.h"
#include "fuse/calibration_file.h"
#include "fuse/frame_documents.h"
#include "fuse/fuse_session.h"
#include "fusion/fusion_engine.h"
#include "mosquitto_broker.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/sensor_publisher.h"
#include "rig/live_timing.h"
#include "rig/rig_layout.h"
#include "rig/rig_scene.h"
#include "rig/virtual_sensor.h"
#include "run_process.h"

namespace {

using namespace quorvel;
using namespace quorvel::fusion;
using namespace quorvel::rig;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;

RigidTransform trueCalibration(const std::vector<VirtualSensor>& sensors, int s) {
    return worldFromCamera(sensors[static_cast<std::size_t>(s)].pose())
        .then(sensors[0].cameraFromWorld());
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - 1);
    return values[index];
}

void accuracyReport() {
    // The rig of `quorvel rig --sensors 4` (seed 1, 2.8 m from the middle).
    std::vector<VirtualSensor> sensors = placeSensors(4, 2.8, 1);
    FusionEngine engine(4);
    SceneOptions scene;
    scene.seconds = 20.0;
    scene.people = 3;
    const RigidTransform toReference = sensors[0].cameraFromWorld();
    std::vector<double> sensorError(4, 0.0), sensorCount(4, 0.0);
    double fusedError = 0.0, fusedCount = 0.0;
    long missing = 0, trackedSomewhere = 0;
    std::map<int, std::map<std::uint64_t, int>> idsOfPerson;
    std::map<int, int> framesOfPerson;
    double soloRotation[4] = {0}, soloTranslation[4] = {0};
    const int frames = static_cast<int>(scene.seconds * scene.framesPerSecond);
    for (int f = 0; f < frames; ++f) {
        const double t = f / scene.framesPerSecond;
        const std::vector<ScenePerson> people = builtInScene(t, scene);
        std::vector<SensorFrame> own(4);
        std::vector<const SensorFrame*> pointers(4, nullptr);
        std::vector<std::vector<SeenBody>> seen(4);
        for (int s = 0; s < 4; ++s) {
            const bool kept = sensors[static_cast<std::size_t>(s)].see(
                people, t, seen[static_cast<std::size_t>(s)]);
            if (!kept) {
                seen[static_cast<std::size_t>(s)].clear();
                continue;
            }
            own[static_cast<std::size_t>(s)].time = t;
            for (const SeenBody& body : seen[static_cast<std::size_t>(s)])
                own[static_cast<std::size_t>(s)].bodies.push_back(body.body);
            pointers[static_cast<std::size_t>(s)] = &own[static_cast<std::size_t>(s)];
        }
        const FusedFrame fused = engine.fuse(pointers, t);
        if (f == static_cast<int>(scene.soloSeconds * scene.framesPerSecond) - 1) {
            for (int s = 1; s < 4; ++s) {
                soloRotation[s] = rotationDifference(engine.calibrator(s).report().transform,
                                                     trueCalibration(sensors, s)) *
                                  180.0 / kPi;
                soloTranslation[s] = translationDifference(engine.calibrator(s).report().transform,
                                                           trueCalibration(sensors, s));
            }
        }
        bool allCalibrated = true;
        for (int s = 1; s < 4; ++s) allCalibrated = allCalibrated && engine.usable(s);
        if (!allCalibrated) continue;
        // Each fused person is the scene person nearest to it.
        std::map<int, const FusedPerson*> fusedOf;
        for (const FusedPerson& person : fused.people) {
            int nearest = -1;
            double distance = 0.3;
            for (const ScenePerson& truth : people) {
                const double d = (toReference.apply(truth.joints[spineMid]) -
                                  person.body.joints[spineMid].position)
                                     .norm();
                if (d < distance) distance = d, nearest = truth.person;
            }
            if (nearest >= 0) fusedOf[nearest] = &person;
        }
        for (const ScenePerson& truth : people) {
            // Who tracks which joint of this person, and how well.
            std::array<bool, kJointCount> trackedBySome{};
            bool anySensor = false;
            for (int s = 0; s < 4; ++s) {
                const RigidTransform toWorld =
                    worldFromCamera(sensors[static_cast<std::size_t>(s)].pose());
                for (const SeenBody& body : seen[static_cast<std::size_t>(s)]) {
                    if (body.person != truth.person) continue;
                    anySensor = true;
                    const Body labelled =
                        body.backToFront ? swappedLeftRight(body.body) : body.body;
                    for (int k = 0; k < kJointCount; ++k) {
                        if (labelled.joints[k].state == notTracked) continue;
                        if (labelled.joints[k].state == tracked) trackedBySome[k] = true;
                        const double e =
                            (toWorld.apply(labelled.joints[k].position) - truth.joints[k]).norm();
                        sensorError[static_cast<std::size_t>(s)] += e;
                        ++sensorCount[static_cast<std::size_t>(s)];
                    }
                }
            }
            if (!anySensor) continue;
            ++framesOfPerson[truth.person];
            const auto found = fusedOf.find(truth.person);
            for (int k = 0; k < kJointCount; ++k) {
                if (!trackedBySome[k]) continue;
                ++trackedSomewhere;
                if (found == fusedOf.end() || found->second->body.joints[k].state != tracked) {
                    ++missing;
                    std::string who;
                    for (int s = 0; s < 4; ++s) {
                        for (const SeenBody& body : seen[static_cast<std::size_t>(s)]) {
                            if (body.person != truth.person) continue;
                            const Body labelled =
                                body.backToFront ? swappedLeftRight(body.body) : body.body;
                            who += " s" + std::to_string(s + 1) + ":" +
                                   std::to_string(labelled.joints[k].state) +
                                   (body.backToFront ? "(back to front)" : "");
                        }
                    }
                    std::printf(
                        "  missing: frame %d person %d joint %d, fused %s; sensors%s\n", f,
                        truth.person + 1, k,
                        found == fusedOf.end()
                            ? "person not found"
                            : ("state " + std::to_string(found->second->body.joints[k].state))
                                  .c_str(),
                        who.c_str());
                }
            }
            if (found == fusedOf.end()) continue;
            ++idsOfPerson[truth.person][found->second->body.id];
            for (int k = 0; k < kJointCount; ++k) {
                if (found->second->body.joints[k].state == notTracked) continue;
                fusedError +=
                    (found->second->body.joints[k].position - toReference.apply(truth.joints[k]))
                        .norm();
                ++fusedCount;
            }
        }
    }
    std::printf("Simulated rig: 4 sensors 2.8 m from the middle of a 4 m space, 20 s at 30 fps:\n");
    std::printf("one person walking for 10 s, then three (paths crossing)\n\n");
    std::printf("%-44s %12s %12s %14s\n", "calibration to s1 (learned from the bodies)",
                "after 10 s", "after 20 s", "goal");
    for (int s = 1; s < 4; ++s) {
        const CalibrationReport& report = engine.calibrator(s).report();
        const double degrees =
            rotationDifference(report.transform, trueCalibration(sensors, s)) * 180.0 / kPi;
        const double mm =
            translationDifference(report.transform, trueCalibration(sensors, s)) * 1000.0;
        std::printf("  s%d position error (mm)                     %12.2f %12.2f %14s\n", s + 1,
                    soloTranslation[s] * 1000.0, mm, "<= 10");
        std::printf("  s%d rotation error (degrees)                %12.3f %12.3f %14s\n", s + 1,
                    soloRotation[s], degrees, "<= 0.5");
        std::printf("  s%d fit RMSE (mm), frames used                           %6.1f, %4d\n",
                    s + 1, report.rmse * 1000.0, report.framesUsed);
    }
    double best = 1e9;
    int bestSensor = 0;
    for (int s = 0; s < 4; ++s) {
        const double mean = sensorError[static_cast<std::size_t>(s)] /
                            std::max(1.0, sensorCount[static_cast<std::size_t>(s)]);
        if (mean < best) best = mean, bestSensor = s;
    }
    const double fusedMean = fusedError / std::max(1.0, fusedCount);
    std::printf("\n%-44s %12s %14s\n", "joint error against the ground truth", "mean (mm)", "goal");
    for (int s = 0; s < 4; ++s) {
        std::printf("  sensor s%d alone (its tracked and inferred)  %12.1f\n", s + 1,
                    1000.0 * sensorError[static_cast<std::size_t>(s)] /
                        std::max(1.0, sensorCount[static_cast<std::size_t>(s)]));
    }
    std::printf("  fused                                      %12.1f %14s\n", fusedMean * 1000.0,
                "");
    std::printf("  fused / best single sensor (s%d)            %12.2f %14s\n", bestSensor + 1,
                fusedMean / best, "<= 0.70");
    std::printf("  fused joints missing while a sensor tracks them: %ld of %ld (goal 0)\n", missing,
                trackedSomewhere);
    std::printf("\n%-44s %12s %14s\n", "one fused id per person", "share", "goal");
    for (const auto& [person, ids] : idsOfPerson) {
        int most = 0;
        for (const auto& [id, count] : ids) most = std::max(most, count);
        std::printf("  person %d (%d frames seen, %zu fused ids)     %11.1f%% %14s\n", person + 1,
                    framesOfPerson[person], ids.size(),
                    100.0 * most / std::max(1, framesOfPerson[person]), ">= 99%");
    }
}

// The same rig as fuse receives it live (rig/live_timing.h): frames at each sensor's own phase,
// delivered 10-45 ms after their moment, stamped on clocks up to 5000 s off fuse's, with varying
// transit. fuse's session calibrates from the bodies, or starts from the true calibration loaded
// from a file (which it should keep); the worst sensor's error after 20 s.
void liveCalibrationReport() {
    std::printf(
        "\nThe same rig received live (frame phases 0-33 ms apart, latencies 10-45 ms, clocks\n");
    std::printf("up to 5000 s apart, transit 1-10 ms), calibrated by fuse's session in process\n");
    std::printf("%-44s %12s %12s %14s\n", "worst sensor after 20 s", "mm", "degrees", "goal");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quorvel-fusion-bench-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(folder);
    for (const bool loaded : {false, true}) {
        std::vector<VirtualSensor> sensors = placeSensors(4, 2.8, 1);
        fuse::FuseSessionOptions options;
        options.sensors = {"s1", "s2", "s3", "s4"};
        options.calibrationPath = (folder / "calibration.json").string();
        std::filesystem::remove(options.calibrationPath);
        if (loaded) {
            fuse::CalibrationFile file;
            file.reference = "s1";
            for (int s = 1; s < 4; ++s)
                file.sensors["s" + std::to_string(s + 1)] = {trueCalibration(sensors, s), 0.01, 0};
            std::string error;
            fuse::writeCalibrationFile(options.calibrationPath, file, error);
        }
        fuse::FuseSession session(options, [](const std::string&) {});
        std::string error;
        session.loadCalibration(error);
        rig::LiveTimingOptions timing;
        const rig::LiveMessages live = rig::liveMessages(sensors, timing);
        for (const fuse::Incoming& message : live.messages) {
            session.tick(message.arrivalUs);
            session.add(message);
        }
        session.finish();
        double mm = 0.0, degrees = 0.0;
        bool all = true;
        const std::vector<fuse::SensorSnapshot> snapshots = session.sensorSnapshots();
        for (std::size_t s = 1; s < snapshots.size(); ++s) {
            if (!snapshots[s].toReference) {
                all = false;
                continue;
            }
            const RigidTransform truth = trueCalibration(sensors, static_cast<int>(s));
            mm = std::max(mm, translationDifference(*snapshots[s].toReference, truth) * 1000.0);
            degrees = std::max(degrees,
                               rotationDifference(*snapshots[s].toReference, truth) * 180.0 / kPi);
        }
        std::printf("  %-42s %12.2f %12.3f %14s%s\n",
                    loaded ? "from the true calibration, loaded" : "calibrated from the bodies", mm,
                    degrees, "10 / 0.5", all ? "" : "  (not every sensor calibrated)");
    }
    std::filesystem::remove_all(folder);
}

// Fused joints of the rig received live, against the ground truth: the same session, its
// sensors calibrating from the bodies, each fused moment once every sensor is calibrated. A
// moment's frames were taken at different instants (each sensor's own phase): the truth is
// the scene at the latest of them. Beside it each sensor alone, its frames of the same moments
// against the scene at the instant each was taken (moved by the true calibration).
void liveFusionReport(std::uint64_t seed) {
    std::vector<VirtualSensor> sensors = placeSensors(4, 2.8, 1);
    fuse::FuseSessionOptions options;
    options.sensors = {"s1", "s2", "s3", "s4"};
    fuse::FuseSession session(options, [](const std::string&) {});
    rig::LiveTimingOptions timing;
    timing.seed = seed;
    const rig::LiveMessages live = rig::liveMessages(sensors, timing);
    const double step = 1000.0 / timing.scene.framesPerSecond;
    // The scene instant (seconds) a sensor's frame shows, from its time on fuse's clock: that
    // is its moment plus its latency and the shortest transit (about 1 ms), a frame step apart.
    auto sceneTimeOf = [&](int s, double frameTime) {
        const double phase = live.phaseMs[static_cast<std::size_t>(s)];
        const double ms = frameTime * 1000.0 - live.latencyMs[static_cast<std::size_t>(s)] - 1.0;
        return (phase + std::round((ms - phase) / step) * step) / 1000.0;
    };
    const RigidTransform toReference = sensors[0].cameraFromWorld();
    std::vector<double> fusedErrors, fusedAtMean, spreadMs, saidMs;
    std::vector<std::vector<double>> sensorErrors(4);
    long missing = 0, trackedSomewhere = 0;
    std::map<int, std::map<std::uint64_t, int>> idsOfPerson;
    std::map<int, int> framesOfPerson;
    int moments = 0;
    // Each fused moment, as the session gives it out (what the time passed closed, then what
    // the document closed: both are fused, as in fuse).
    auto account = [&](const std::optional<fuse::FusedOutput>& output) {
        if (!output) return;
        const std::vector<fuse::SensorSnapshot> snapshots = session.sensorSnapshots();
        bool allCalibrated = snapshots.size() == 4;
        for (const fuse::SensorSnapshot& snapshot : snapshots)
            allCalibrated = allCalibrated && snapshot.toReference.has_value();
        if (!allCalibrated || output->document.empty()) return;
        ++moments;
        // The instants of the moment's frames that went in.
        double latest = -1e300, earliest = 1e300, sum = 0.0;
        std::vector<std::pair<int, double>> used;
        for (int s = 0; s < 4; ++s) {
            const fusion::SensorFrame* frame = snapshots[static_cast<std::size_t>(s)].frame;
            if (frame == nullptr ||
                std::find(output->sensors.begin(), output->sensors.end(),
                          snapshots[static_cast<std::size_t>(s)].name) == output->sensors.end())
                continue;
            const double at = sceneTimeOf(s, frame->time);
            used.push_back({s, at});
            latest = std::max(latest, at);
            sum += at;
            earliest = std::min(earliest, at);
        }
        if (used.empty()) return;
        spreadMs.push_back((latest - earliest) * 1000.0);
        // The instant fuse gives the moment, in the scene's time by the reference's frame.
        if (used.front().first == 0) {
            const double reference = snapshots[0].frame->time;
            const double said =
                static_cast<double>(output->instantUs) / 1e6 - (reference - used.front().second);
            saidMs.push_back(std::abs(said - latest) * 1000.0);
        }
        const std::vector<ScenePerson> people = builtInScene(latest, timing.scene);
        const std::vector<ScenePerson> middle =
            builtInScene(sum / static_cast<double>(used.size()), timing.scene);
        // Each sensor alone, and who tracks which joint of each person.
        std::map<int, std::array<bool, kJointCount>> trackedBySome;
        for (const auto& [s, at] : used) {
            const std::vector<ScenePerson> then = builtInScene(at, timing.scene);
            const RigidTransform toWorld =
                worldFromCamera(sensors[static_cast<std::size_t>(s)].pose());
            for (const Body& own : snapshots[static_cast<std::size_t>(s)].frame->bodies) {
                const ScenePerson* truth = nullptr;
                double distance = 0.3;
                for (const ScenePerson& person : then) {
                    const double d =
                        (toWorld.apply(own.joints[spineMid].position) - person.joints[spineMid])
                            .norm();
                    if (d < distance) distance = d, truth = &person;
                }
                if (truth == nullptr) continue;
                // Left and right as the truth has them (whichever reading is nearer).
                double straight = 0.0, swapped = 0.0;
                const Body mirrored = swappedLeftRight(own);
                for (int k = 0; k < kJointCount; ++k) {
                    straight += (toWorld.apply(own.joints[k].position) - truth->joints[k]).norm();
                    swapped +=
                        (toWorld.apply(mirrored.joints[k].position) - truth->joints[k]).norm();
                }
                const Body& labelled = swapped < straight ? mirrored : own;
                auto& trackedJoints = trackedBySome[truth->person];
                for (int k = 0; k < kJointCount; ++k) {
                    if (labelled.joints[k].state == notTracked) continue;
                    if (labelled.joints[k].state == tracked) trackedJoints[k] = true;
                    sensorErrors[static_cast<std::size_t>(s)].push_back(
                        (toWorld.apply(labelled.joints[k].position) - truth->joints[k]).norm());
                }
            }
        }
        fusion::SensorFrame fused;
        std::string error;
        if (!fuse::readFrameDocument(output->document, fused, error)) return;
        for (const ScenePerson& truth : people) {
            const auto seenBy = trackedBySome.find(truth.person);
            if (seenBy == trackedBySome.end()) continue;
            ++framesOfPerson[truth.person];
            const Body* nearest = nullptr;
            double distance = 0.3;
            for (const Body& body : fused.bodies) {
                const double d =
                    (toReference.apply(truth.joints[spineMid]) - body.joints[spineMid].position)
                        .norm();
                if (d < distance) distance = d, nearest = &body;
            }
            for (int k = 0; k < kJointCount; ++k) {
                if (!seenBy->second[k]) continue;
                ++trackedSomewhere;
                if (nearest == nullptr || nearest->joints[k].state != tracked) ++missing;
            }
            if (nearest == nullptr) continue;
            ++idsOfPerson[truth.person][nearest->id];
            // At the frames' mean instant the person may not be in the scene yet (the three
            // people come in at 10 s): then only the latest instant's error counts.
            const auto between = std::find_if(
                middle.begin(), middle.end(),
                [&](const ScenePerson& person) { return person.person == truth.person; });
            for (int k = 0; k < kJointCount; ++k) {
                if (nearest->joints[k].state == notTracked) continue;
                fusedErrors.push_back(
                    (nearest->joints[k].position - toReference.apply(truth.joints[k])).norm());
                if (between != middle.end())
                    fusedAtMean.push_back(
                        (nearest->joints[k].position - toReference.apply(between->joints[k]))
                            .norm());
            }
        }
    };
    for (const fuse::Incoming& message : live.messages) {
        account(session.tick(message.arrivalUs));
        account(session.add(message));
    }
    session.finish();
    auto mean = [](const std::vector<double>& values) {
        double sum = 0.0;
        for (double value : values) sum += value;
        return values.empty() ? std::nan("") : sum / static_cast<double>(values.size());
    };
    std::printf("\nFused joints of the same rig received live (timing seed %llu, %d moments once\n",
                static_cast<unsigned long long>(seed), moments);
    std::printf("(sensors' frame phases");
    for (double phase : live.phaseMs) std::printf(" %.0f", phase);
    std::printf(" ms, latencies");
    for (double latency : live.latencyMs) std::printf(" %.0f", latency);
    std::printf(" ms)\n");
    std::printf(
        "calibrated; a moment's frames %.1f ms apart on average, %.1f at p95), at the\n"
        "latest instant of its frames, as fused documents are timed\n",
        mean(spreadMs), percentile(spreadMs, 0.95));
    std::printf("the instant fuse gives a moment: %.2f ms from its latest frame's (p95 %.2f)\n",
                mean(saidMs), percentile(saidMs, 0.95));
    std::printf("%-44s %12s %12s %14s\n", "joint error against the ground truth", "mean (mm)",
                "p95 (mm)", "goal");
    int bestSensor = 0;
    for (int s = 0; s < 4; ++s) {
        const auto& errors = sensorErrors[static_cast<std::size_t>(s)];
        std::printf("  s%d alone (its frames of those moments)      %12.1f %12.1f\n", s + 1,
                    1000.0 * mean(errors), 1000.0 * percentile(errors, 0.95));
        if (mean(errors) < mean(sensorErrors[static_cast<std::size_t>(bestSensor)])) bestSensor = s;
    }
    const double best = mean(sensorErrors[static_cast<std::size_t>(bestSensor)]);
    std::printf("  fused at the moment's instant              %12.1f %12.1f\n",
                1000.0 * mean(fusedErrors), 1000.0 * percentile(fusedErrors, 0.95));
    std::printf("  fused, against the frames' mean instant    %12.1f %12.1f\n",
                1000.0 * mean(fusedAtMean), 1000.0 * percentile(fusedAtMean, 0.95));
    std::printf("  fused / best single sensor (s%d)            %12.2f %12.2f %14s\n",
                bestSensor + 1, mean(fusedErrors) / best,
                percentile(fusedErrors, 0.95) /
                    percentile(sensorErrors[static_cast<std::size_t>(bestSensor)], 0.95),
                "<= 0.70");
    std::printf("  fused joints missing while a sensor tracks them: %ld of %ld (goal 0)\n", missing,
                trackedSomewhere);
    for (const auto& [person, ids] : idsOfPerson) {
        int most = 0;
        for (const auto& [id, count] : ids) most = std::max(most, count);
        std::printf(
            "  person %d: one fused id on %.1f%% of %d frames seen (%zu ids; goal >= 99%%)\n",
            person + 1, 100.0 * most / std::max(1, framesOfPerson[person]), framesOfPerson[person],
            ids.size());
    }
}

// The delay rig: 8 sensors around the space, each seeing all six people (no view limits here:
// this measures the work, not accuracy), their bodies in its camera frame with noise, and the
// calibration file that tells fuse the true poses.
struct DelayRig {
    static constexpr int kSensors = 8;
    std::vector<VirtualSensor> sensors = placeSensors(kSensors, 3.0, 5);
    SceneOptions scene;
    std::mt19937_64 random{3};
    std::normal_distribution<double> noise{0.0, 0.01};

    DelayRig() {
        scene.people = 6;
        scene.soloSeconds = 0.0;
    }
    std::string names() const {
        std::string list;
        for (int s = 0; s < kSensors; ++s)
            list += (s ? "," : "") + sensors[static_cast<std::size_t>(s)].name();
        return list;
    }
    std::string writeCalibration(const std::string& folder) const {
        fuse::CalibrationFile calibration;
        calibration.reference = "s1";
        for (int s = 1; s < kSensors; ++s) {
            calibration.sensors["s" + std::to_string(s + 1)] = {trueCalibration(sensors, s), 0.01,
                                                                0};
        }
        std::string error;
        fuse::writeCalibrationFile(folder + "/calibration.json", calibration, error);
        return folder + "/calibration.json";
    }
    // Every sensor's document of frame f.
    std::vector<std::string> documents(int f) {
        const std::vector<ScenePerson> people = builtInScene(f / 30.0, scene);
        std::vector<std::string> documents;
        for (VirtualSensor& sensor : sensors) {
            std::vector<FusedPerson> bodies;
            for (const ScenePerson& person : people) {
                FusedPerson body;
                body.body.id = 1000 + static_cast<std::uint64_t>(person.person);
                for (int k = 0; k < kJointCount; ++k) {
                    body.body.joints[k].position =
                        sensor.cameraFromWorld().apply(person.joints[k]) +
                        Vector3d(noise(random), noise(random), noise(random));
                    body.body.joints[k].state = tracked;
                    body.body.rotations[k] =
                        Eigen::Quaterniond(sensor.cameraFromWorld().rotation) * person.rotations[k];
                }
                body.sensors = {0};
                bodies.push_back(body);
            }
            documents.push_back(fuse::fusedDocument(bodies, floorClipPlane(sensor.pose()),
                                                    sensor.pose().position.y(), f));
        }
        return documents;
    }
};

double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// The work fuse does per moment, in this process and without the broker: reading a sensor's
// document, fusing the moment once its last document is read (keeping the calibrations up to
// date included), and writing the fused document.
void workReport() {
    DelayRig rig;
    const std::string folder = makeTestFolder();
    fuse::FuseSessionOptions options;
    for (const VirtualSensor& sensor : rig.sensors) options.sensors.push_back(sensor.name());
    options.calibrationPath = rig.writeCalibration(folder);
    fuse::FuseSession session(options, [](const std::string&) {});
    std::string error;
    session.loadCalibration(error);
    std::vector<double> read, last, moment;
    const int frames = 12 * 30;
    // The documents arrive as if at 30 frames per second, a frame's 0.1 ms apart, whatever
    // the time the loop takes (under callgrind too): the same moments are fused every run.
    const std::int64_t startUs = mqtt::monotonicMicroseconds();
    for (int f = 0; f < frames; ++f) {
        const std::vector<std::string> documents = rig.documents(f);
        fusion::SensorFrame frame;
        auto start = std::chrono::steady_clock::now();
        fuse::readFrameDocument(documents[0], frame, error);
        read.push_back(microsecondsSince(start));
        const auto first = std::chrono::steady_clock::now();
        for (int s = 0; s < DelayRig::kSensors; ++s) {
            fuse::Incoming incoming;
            incoming.sensor = rig.sensors[static_cast<std::size_t>(s)].name();
            incoming.text = documents[static_cast<std::size_t>(s)];
            incoming.arrivalUs = startUs + f * 33'333 + s * 100;
            start = std::chrono::steady_clock::now();
            if (session.add(std::move(incoming))) {
                last.push_back(microsecondsSince(start));
                moment.push_back(microsecondsSince(first));
            }
        }
    }
    std::printf("\nWork in fuse per moment, in process (8 sensors of 6 bodies, %d moments):\n",
                frames);
    std::printf("%-58s %8s %8s %8s\n", "", "p50", "p99", "max");
    auto row = [](const char* what, const std::vector<double>& values) {
        std::printf("%-58s %8.1f %8.1f %8.1f\n", what, percentile(values, 0.5),
                    percentile(values, 0.99), percentile(values, 1.0));
    };
    row("reading one sensor's document (us)", read);
    row("last document read -> fused document written (us)", last);
    row("all 8 documents read, fused and written (us)", moment);
}

struct Received {
    std::mutex lock;
    std::condition_variable changed;
    struct Fused {
        std::int64_t arrival = 0;    // here
        std::int64_t delay = -1;     // fusion-delay-us
        std::int64_t lastInput = 0;  // last-input-monotonic-us: the last document's arrival
    };
    std::vector<Fused> fused;
    std::map<int, std::int64_t> arrivalOfFrame;
    std::vector<std::int64_t> probes;  // arrivals of the transport probe
    bool online = false;
};

void delayReport(const char* quorvel, int seconds) {
    if (!mosquittoInstalled()) {
        std::printf("\nDelay through the broker: skipped, mosquitto is not installed\n");
        return;
    }
    MosquittoBroker broker;
    if (!broker.start()) {
        std::printf("\nDelay through the broker: skipped, mosquitto did not start\n");
        return;
    }
    constexpr int kSensors = DelayRig::kSensors;
    DelayRig rig;
    const std::string folder = makeTestFolder();
    const std::string calibrationPath = rig.writeCalibration(folder);
    std::string error;
    const std::string list = rig.names();
    BackgroundProcess fuse({quorvel, "fuse", "--mqtt", broker.url(), "--sensors", list,
                            "--calibration", calibrationPath, "--output", ""});

    Received received;
    mqtt::ClientOptions options;
    options.url = broker.url();
    options.subscriptions = {"quorvel/fused/frames", "quorvel/fused/status", "bench/probe"};
    auto listener = mqtt::Client::start(
        options,
        [&](mqtt::Message&& message) {
            const std::int64_t now = mqtt::monotonicMicroseconds();
            std::lock_guard<std::mutex> hold(received.lock);
            if (message.topic == "bench/probe") {
                received.probes.push_back(now);
            } else if (message.topic == "quorvel/fused/status") {
                received.online = true;
            } else {
                Received::Fused fused;
                fused.arrival = now;
                for (const auto& [key, value] : message.properties) {
                    if (key == "fusion-delay-us") fused.delay = std::stoll(value);
                    if (key == "last-input-monotonic-us") fused.lastInput = std::stoll(value);
                }
                received.fused.push_back(fused);
            }
            received.changed.notify_all();
        },
        error);
    {
        std::unique_lock<std::mutex> hold(received.lock);
        received.changed.wait_for(hold, std::chrono::seconds(10), [&] { return received.online; });
    }
    std::vector<std::unique_ptr<mqtt::SensorPublisher>> publishers;
    for (const VirtualSensor& sensor : rig.sensors) {
        publishers.push_back(
            mqtt::SensorPublisher::start(broker.url(), sensor.name(), "{}", error));
        const_cast<mqtt::Client&>(publishers.back()->client())
            .waitConnected(std::chrono::seconds(5));
    }

    // The transport alone, for comparison: one sensor document published and received back
    // through the broker, 300 times.
    std::vector<double> transport;
    {
        mqtt::ClientOptions probeOptions;
        probeOptions.url = broker.url();
        auto probe = mqtt::Client::start(probeOptions, nullptr, error);
        probe->waitConnected(std::chrono::seconds(5));
        const std::string document = rig.documents(0)[0];
        for (int i = 0; i < 300; ++i) {
            const std::int64_t sent = mqtt::monotonicMicroseconds();
            probe->publish({"bench/probe", document, {}, false});
            std::unique_lock<std::mutex> hold(received.lock);
            if (received.changed.wait_for(hold, std::chrono::seconds(1), [&] {
                    return received.probes.size() > static_cast<std::size_t>(i);
                })) {
                transport.push_back((received.probes.back() - sent) / 1000.0);
            }
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        probe->stop(std::chrono::milliseconds(500));
    }

    // Per moment: when its first document was handed to its sensor's connection, and when its
    // last one was (taken just before that call: a thread preempted after the call, while the
    // document already travels, must not make the delay look shorter, nor longer than a frame).
    std::vector<std::int64_t> firstPublish, lastPublish;
    const auto start = std::chrono::steady_clock::now();
    const int frames = seconds * 30;
    std::size_t bytes = 0;
    for (int f = 0; f < frames; ++f) {
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<std::int64_t>(f * 33333.3)));
        const std::vector<std::string> documents = rig.documents(f);
        for (const std::string& document : documents) bytes += document.size();
        for (std::size_t s = 0; s < documents.size(); ++s) {
            const std::int64_t now = mqtt::monotonicMicroseconds();
            if (s == 0) firstPublish.push_back(now);
            if (s + 1 == documents.size()) lastPublish.push_back(now);
            publishers[s]->publish(documents[s], now, mqtt::wallMicroseconds());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& publisher : publishers) publisher->finish();
    fuse.stop();

    // Each fused document belongs to the latest moment whose publishing began before its
    // last input arrived in fuse (moments are 33 ms apart, far more than the delay). The steady
    // clock is the machine's, the same in every process here.
    std::vector<double> inside, endToEnd, toFuse, fromFuse;
    {
        std::lock_guard<std::mutex> hold(received.lock);
        for (const Received::Fused& fused : received.fused) {
            if (fused.delay >= 0) {
                inside.push_back(fused.delay / 1000.0);
                // Out of fuse when it was handed to its connection: its last input's arrival
                // plus the delay fuse measured.
                fromFuse.push_back((fused.arrival - fused.lastInput - fused.delay) / 1000.0);
            }
            const auto after =
                std::upper_bound(firstPublish.begin(), firstPublish.end(), fused.lastInput);
            if (after == firstPublish.begin()) continue;
            const std::int64_t published =
                lastPublish[static_cast<std::size_t>(after - firstPublish.begin() - 1)];
            endToEnd.push_back((fused.arrival - published) / 1000.0);
            toFuse.push_back((fused.lastInput - published) / 1000.0);
        }
    }
    std::printf(
        "\nDelay through a mosquitto broker on loopback: %d sensors of 6 bodies each at 30 fps for "
        "%d s\n",
        kSensors, seconds);
    std::printf("(%d moments published, %zu fused documents received, %.0f kB per moment)\n",
                frames, received.fused.size(), bytes / 1000.0 / frames);
    std::printf("%-58s %8s %8s %8s %8s\n", "", "p50", "p99", "max", "goal");
    std::printf("%-58s %8.3f %8.3f %8.3f\n", "last sensor publish -> its document in fuse (ms)",
                percentile(toFuse, 0.5), percentile(toFuse, 0.99), percentile(toFuse, 1.0));
    std::printf("%-58s %8.3f %8.3f %8.3f\n",
                "last sensor document in -> fused document out, in fuse (ms)",
                percentile(inside, 0.5), percentile(inside, 0.99), percentile(inside, 1.0));
    std::printf("%-58s %8.3f %8.3f %8.3f\n", "fused document out of fuse -> received (ms)",
                percentile(fromFuse, 0.5), percentile(fromFuse, 0.99), percentile(fromFuse, 1.0));
    std::printf("%-58s %8.3f %8.3f %8.3f %8s\n",
                "last sensor publish -> fused document received (ms)", percentile(endToEnd, 0.5),
                percentile(endToEnd, 0.99), percentile(endToEnd, 1.0), "p99<=2");
    std::printf(
        "%-58s %8.3f %8.3f %8.3f\n", "for comparison: one document published -> received (ms)",
        percentile(transport, 0.5), percentile(transport, 0.99), percentile(transport, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    // --work: the work per moment only (for profiling).
    if (argc > 1 && std::string(argv[1]) == "--work") {
        workReport();
        return 0;
    }
    // --delay [SECONDS]: the delay through the broker only, for 12 s or as long as asked (a
    // longer run reads the p99 from more moments).
    if (argc > 1 && std::string(argv[1]) == "--delay") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 12;
        if (seconds < 1) {
            std::fprintf(stderr, "--delay: SECONDS must be a whole number of 1 or more\n");
            return 2;
        }
        delayReport(QUORVEL_HOST, seconds);
        return 0;
    }
    // --live SEED...: the rig received live with those timing seeds only.
    if (argc > 1 && std::string(argv[1]) == "--live") {
        for (int a = 2; a < argc; ++a) liveFusionReport(std::strtoull(argv[a], nullptr, 10));
        return 0;
    }
    accuracyReport();
    liveCalibrationReport();
    liveFusionReport(7);  // the frame phases of the calibration above: 11 ms apart
    liveFusionReport(5);  // phases 0-33 ms apart and a 35 ms latency gap: 43 ms
    // --accuracy: the rig's figures only (scripts/rig-figure uses them).
    if (argc > 1 && std::string(argv[1]) == "--accuracy") return 0;
    workReport();
    delayReport(QUORVEL_HOST, 12);
    return 0;
}
