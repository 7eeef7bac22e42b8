#include "recording_builder.h"

#include "fake_body.h"

#include <unistd.h>
#if defined(_WIN32)
#include <process.h>

#include <filesystem>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

nlohmann::json number(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return static_cast<double>(value);
}

std::vector<std::string>& writtenFiles() {
    static std::vector<std::string> files;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const auto& f : writtenFiles()) std::remove(f.c_str());
        });
    }
    return files;
}

}  // namespace

RecordedBody standingBody(std::uint64_t id, bool tPose) {
    RecordedBody body;
    body.id = id;
    for (int k = 0; k < 25; ++k) {
        body.joints[k] = {kStandingPose[k][0], kStandingPose[k][1], kStandingPose[k][2], 2};
        body.orientations[k] = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    if (tPose) {
        // Arms out to the sides at shoulder height, hand tips a little above.
        const int left[] = {5, 6, 7, 21, 22}, right[] = {9, 10, 11, 23, 24};
        for (int i = 0; i < 5; ++i) {
            body.joints[left[i]].x = -0.18f - 0.15f * (i + 1);
            body.joints[left[i]].y = 0.19f + 0.005f * i;
            body.joints[right[i]].x = 0.18f + 0.15f * (i + 1);
            body.joints[right[i]].y = 0.19f + 0.005f * i;
        }
    }
    body.handLeft = 2;
    body.handRight = 3;
    return body;
}

std::string recordingLine(const RecordedFrame& frame) {
    nlohmann::json line;
    if (frame.t) line["t"] = *frame.t;
    line["floorClipPlane"] = nlohmann::json::array();
    for (float v : frame.floorClipPlane) line["floorClipPlane"].push_back(number(v));
    line["bodies"] = nlohmann::json::array();
    for (const RecordedBody& b : frame.bodies) {
        nlohmann::json body;
        body["tracked"] = b.tracked;
        body["id"] = b.id;
        if (b.tracked) {
            body["joints"] = nlohmann::json::array();
            body["orientations"] = nlohmann::json::array();
            for (int k = 0; k < 25; ++k) {
                const RecordedJoint& j = b.joints[k];
                body["joints"].push_back({number(j.x), number(j.y), number(j.z), j.state});
                nlohmann::json q = nlohmann::json::array();
                for (float v : b.orientations[k]) q.push_back(number(v));
                body["orientations"].push_back(q);
            }
        }
        body["handLeft"] = b.handLeft;
        body["handRight"] = b.handRight;
        if (!b.fail.empty()) body["fail"] = b.fail;
        line["bodies"].push_back(body);
    }
    if (!frame.fail.empty()) line["fail"] = frame.fail;
    return line.dump();
}

std::string writeRecording(const std::vector<RecordedFrame>& frames) {
#if defined(_WIN32)
    // No mkstemps: a name of this process in the temporary folder, created exclusively.
    static int counter = 0;
    std::string path;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 100) throw std::runtime_error("cannot create a recording file");
        path = (std::filesystem::temp_directory_path() / ("quorvel-recording-" + std::to_string(_getpid()) + "-" +
                                                          std::to_string(++counter) + ".jsonl")).string();
        std::FILE* created = std::fopen(path.c_str(), "wbx");
        if (created) {
            std::fclose(created);
            break;
        }
    }
#else
    char path[] = "/tmp/quorvel-recording-XXXXXX.jsonl";
    const int fd = mkstemps(path, 6);
    if (fd < 0) throw std::runtime_error("cannot create a recording file");
    close(fd);
#endif
    std::ofstream out(path, std::ios::binary);
    for (const RecordedFrame& frame : frames) out << recordingLine(frame) << '\n';
    writtenFiles().push_back(path);
    return path;
}
