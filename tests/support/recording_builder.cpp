/*
 * Turns plain test descriptions of frames into recording lines and files. standingBody supplies a
 * ready body, recordingLine converts a frame into the writer's record types and lets
 * appendFrameLine format it, and writeRecording puts one such line per frame into a new temporary
 * file. Input the format cannot hold, such as an unknown failure name or a seventh body, ends in
 * std::invalid_argument. Paths are collected in writtenFiles, whose exit handler removes the
 * files.
 */
#include "recording_builder.h"

#include "fake_body.h"
#include "recording_writer.h"

#include <unistd.h>
#if defined(_WIN32)
#include <process.h>

#include <filesystem>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <initializer_list>
#include <stdexcept>

namespace {

// The bit of each failure name, in the order the format lists them.
std::uint8_t failureBits(const std::vector<std::string>& names,
                         std::initializer_list<const char*> known) {
    std::uint8_t bits = 0;
    for (const std::string& name : names) {
        // The position in known is the bit number: "joints" and "handLeft" in a body's list are
        // bits 2 and 4, giving 4 + 16 = 20. A name given twice sets the same bit again.
        int bit = 0;
        for (const char* candidate : known) {
            if (name == candidate) break;
            ++bit;
        }
        if (bit == static_cast<int>(known.size()))
            throw std::invalid_argument("no such failure in a recording: " + name);
        bits |= static_cast<std::uint8_t>(1u << bit);
    }
    return bits;
}

std::vector<std::string>& writtenFiles() {
    static std::vector<std::string> files;
    static bool registered = false;
    if (!registered) {
        registered = true;
        // Registered after files is constructed, so at exit the handler runs before the vector is
        // destroyed. Its own call to writtenFiles finds registered already true.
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
        // Both lists run outwards from the elbow, each step 0.15 further out and 0.005 higher. The
        // hand tip, i = 3, lands at x = 0.78 either side and y = 0.205, above the shoulder's 0.18,
        // so the T-pose test passes.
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

// A state or hand state: the format holds 32-bit integers.
std::int32_t int32Of(std::int64_t value) {
    // Only the width is checked: a state of 7, which has no name, still goes through unchanged.
    if (value < INT32_MIN || value > INT32_MAX)
        throw std::invalid_argument("a state beyond 32 bits in a recording");
    return static_cast<std::int32_t>(value);
}

std::string recordingLine(const RecordedFrame& frame) {
    using namespace quorvel::sim;
    // Checked before the size is narrowed to the 8 bits of bodyCount.
    if (frame.bodies.size() > BODY_COUNT)
        throw std::invalid_argument("more than six bodies in a frame");
    FrameRecord record;
    // The 0.0 only fills the field; whether the frame has a time is told to appendFrameLine
    // separately by has_value.
    record.t = frame.t.value_or(0.0);
    const auto& plane = frame.floorClipPlane;
    record.floorClipPlane = Vector4{plane[0], plane[1], plane[2], plane[3]};
    record.failures = failureBits(frame.fail, {"floorClipPlane", "bodyData"});
    record.bodyCount = static_cast<std::uint8_t>(frame.bodies.size());
    std::vector<BodyRecord> bodies;
    for (const RecordedBody& b : frame.bodies) {
        BodyRecord body = untrackedBody();
        body.tracked = b.tracked;
        body.trackingId = b.id;
        body.handLeft = static_cast<HandState>(int32Of(b.handLeft));
        body.handRight = static_cast<HandState>(int32Of(b.handRight));
        body.failures = failureBits(
            b.fail, {"isTracked", "trackingId", "joints", "orientations", "handLeft", "handRight"});
        for (int k = 0; k < JointType_Count; ++k) {
            const RecordedJoint& j = b.joints[k];
            body.joints[k].Position = CameraSpacePoint{j.x, j.y, j.z};
            body.joints[k].TrackingState = static_cast<TrackingState>(int32Of(j.state));
            const auto& q = b.orientations[k];
            body.orientations[k].Orientation = Vector4{q[0], q[1], q[2], q[3]};
        }
        bodies.push_back(body);
    }
    std::string line;
    appendFrameLine(line, record, bodies.data(), frame.t.has_value());
    // writeRecording ends each line itself, so keeping this one would leave blank lines between
    // the frames.
    line.pop_back();  // the line feed
    return line;
}

std::string writeRecording(const std::vector<RecordedFrame>& frames) {
#if defined(_WIN32)
    // No mkstemps: a name of this process in the temporary folder, created exclusively.
    static int counter = 0;
    std::string path;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 100) throw std::runtime_error("cannot create a recording file");
        path = (std::filesystem::temp_directory_path() /
                ("quorvel-recording-" + std::to_string(_getpid()) + "-" +
                 std::to_string(++counter) + ".jsonl"))
                   .string();
        // The x makes fopen fail when the name is already taken; the loop then tries the next
        // counter value.
        std::FILE* created = std::fopen(path.c_str(), "wbx");
        if (created) {
            std::fclose(created);
            break;
        }
    }
#else
    char path[] = "/tmp/quorvel-recording-XXXXXX.jsonl";
    // The 6 is the length of ".jsonl", which mkstemps leaves in place. It writes the chosen name
    // into path, which therefore has to be a writable array.
    const int fd = mkstemps(path, 6);
    if (fd < 0) throw std::runtime_error("cannot create a recording file");
    // The descriptor only served to create the file; the stream below opens it again by name.
    close(fd);
#endif
    std::ofstream out(path, std::ios::binary);
    for (const RecordedFrame& frame : frames) out << recordingLine(frame) << '\n';
    writtenFiles().push_back(path);
    // out is flushed and closed on return, before the caller can use the path.
    return path;
}
