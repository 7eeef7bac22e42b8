/*
 * Runs the whole simulation in one pass: it loads or generates the scene, shows each frame to
 * every sensor, and writes one line per delivered frame to that sensor's file. The matching truth
 * is gathered in one JSON value held in memory and written only after the last frame. Sensors,
 * files and delivered counts share one index. Sensors keep state between frames, so the frames
 * must be run in time order and shown once to each sensor.
 */
#include "rig_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "rig/rig_layout.h"
#include "rig/rig_recording.h"
#include "rig/rig_scene.h"
#include "rig/virtual_sensor.h"
#include "utf8_path.h"

namespace quorvel::host {
namespace {

using namespace quorvel::rig;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;

nlohmann::json vector3(const Vector3d& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

int runRig(const RigOptions& options) {
    RecordedScene recorded;
    // An empty recording name selects the built-in scene here and at each later choice. Loading
    // comes before any output, so an unreadable recording leaves no folder behind.
    if (!options.recording.empty()) {
        std::string error;
        if (!loadRecordedScene(options.recording, recorded, error)) {
            std::fprintf(stderr, "quorvel: %s\n", error.c_str());
            return 1;
        }
    }
    // A folder that already exists is not an error, so a rig can be written over an earlier one.
    std::error_code problem;
    std::filesystem::create_directories(pathOf(options.out), problem);
    if (problem) {
        std::fprintf(stderr, "quorvel: cannot create the folder %s: %s\n", options.out.c_str(),
                     problem.message().c_str());
        return 1;
    }

    std::vector<VirtualSensor> sensors =
        placeSensors(options.sensors, options.radius, options.seed);
    // Entry s belongs to sensors[s]; the loop below must add exactly one file per sensor, in
    // order.
    std::vector<std::unique_ptr<std::ofstream>> files;
    nlohmann::json truth;
    truth["framesPerSecond"] = 30;
    truth["scene"] = options.recording.empty() ? "built-in" : options.recording;
    truth["seed"] = options.seed;
    for (const VirtualSensor& sensor : sensors) {
        const std::string file = sensor.name() + ".jsonl";
        files.push_back(
            std::make_unique<std::ofstream>(pathOf(options.out) / file, std::ios::binary));
        if (!*files.back()) {
            std::fprintf(stderr, "quorvel: cannot open %s in %s\n", file.c_str(),
                         options.out.c_str());
            return 1;
        }
        const fusion::RigidTransform pose = worldFromCamera(sensor.pose());
        nlohmann::json rotation = nlohmann::json::array();
        // Stored row by row, so a reader gets a world point as rotation times camera point plus
        // translation.
        for (int r = 0; r < 3; ++r) rotation.push_back(vector3(pose.rotation.row(r).transpose()));
        truth["sensors"].push_back(
            {{"name", sensor.name()},
             {"recording", file},
             {"position", vector3(sensor.pose().position)},
             {"yawDegrees", sensor.pose().yawDegrees},
             {"tiltDegrees", sensor.pose().tiltDegrees},
             {"clockOffsetMs", sensor.clockOffsetMs()},
             {"worldFromCamera",
              {{"rotation", rotation}, {"translation", vector3(pose.translation)}}}});
    }

    SceneOptions scene;
    scene.seconds = options.seconds;
    scene.people = options.people;
    // 20 s at 30 frames per second make 600 frames; rounding keeps a product just below a whole
    // number from losing one. A recording gives its own count, and options.seconds and
    // options.people then have no effect.
    const int frameCount =
        options.recording.empty()
            ? static_cast<int>(std::lround(options.seconds * scene.framesPerSecond))
            : static_cast<int>(recorded.frames.size());
    nlohmann::json frames = nlohmann::json::array();
    std::vector<int> delivered(sensors.size(), 0);
    for (int f = 0; f < frameCount; ++f) {
        // Computed from the index rather than summed, so that no rounding error builds up: frame
        // 45 is at 1.5 s.
        const double t = options.recording.empty()
                             ? f / scene.framesPerSecond
                             : recorded.timesSeconds[static_cast<std::size_t>(f)];
        const std::vector<ScenePerson> people = options.recording.empty()
                                                    ? builtInScene(t, scene)
                                                    : recorded.frames[static_cast<std::size_t>(f)];
        nlohmann::json frame;
        // True time in milliseconds. The sensors' lines carry this plus their clock offset, so the
        // two differ by exactly the offset listed under "sensors".
        frame["t"] = t * 1000.0;
        frame["people"] = nlohmann::json::array();
        for (const ScenePerson& person : people) {
            nlohmann::json joints = nlohmann::json::array();
            for (const Vector3d& joint : person.joints) joints.push_back(vector3(joint));
            frame["people"].push_back({{"person", person.person}, {"joints", joints}});
        }
        for (std::size_t s = 0; s < sensors.size(); ++s) {
            std::vector<SeenBody> seen;
            const bool kept = sensors[s].see(people, t, seen);
            nlohmann::json seenJson = nlohmann::json::array();
            // A dropped frame leaves no line in the recording and no "seen" entry, only the
            // sensor's name under "dropped". A kept frame without bodies still gets both, with
            // empty lists.
            if (!kept) {
                frame["dropped"].push_back(sensors[s].name());
                continue;
            }
            std::vector<fusion::Body> bodies;
            // The ids and the bodies are gathered in the same order, so the truth can be matched
            // to the bodies handed to recordingLine by position or by id.
            for (const SeenBody& body : seen) {
                bodies.push_back(body.body);
                seenJson.push_back({{"person", body.person},
                                    {"id", body.body.id},
                                    {"backToFront", body.backToFront}});
            }
            frame["seen"][sensors[s].name()] = seenJson;
            *files[s] << recordingLine(t * 1000.0 + sensors[s].clockOffsetMs(),
                                       floorClipPlane(sensors[s].pose()), bodies);
            ++delivered[s];
        }
        frames.push_back(std::move(frame));
    }
    truth["frames"] = std::move(frames);
    for (std::size_t s = 0; s < sensors.size(); ++s) {
        // Closing flushes what is still buffered, so this one test also catches writes that failed
        // during the run.
        files[s]->close();
        if (!*files[s]) {
            std::fprintf(stderr, "quorvel: cannot write %s.jsonl in %s\n",
                         sensors[s].name().c_str(), options.out.c_str());
            return 1;
        }
    }
    const std::string truthPath = textOf(pathOf(options.out) / "truth.json");
    std::ofstream truthFile(pathOf(truthPath), std::ios::binary);
    truthFile << truth.dump() << '\n';
    truthFile.close();
    // The stream's state also tells of a failed open, which is why it is not tested before
    // writing.
    if (!truthFile) {
        std::fprintf(stderr, "quorvel: cannot write %s\n", truthPath.c_str());
        return 1;
    }
    std::fprintf(stderr, "quorvel: rig of %zu sensors, %d frames:", sensors.size(), frameCount);
    for (std::size_t s = 0; s < sensors.size(); ++s) {
        std::fprintf(stderr, " %s %d", sensors[s].name().c_str(), delivered[s]);
    }
    std::fprintf(stderr, " frames written to %s, ground truth in truth.json\n",
                 options.out.c_str());
    return 0;
}

}  // namespace quorvel::host
