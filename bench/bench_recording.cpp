/*
 * Builds the whole recording in the constructor: it reserves a uniquely named file, poses two fake
 * bodies frame by frame, and appends each frame as text while counting the bytes. The movement
 * comes from sines of the frame, person and joint indexes, not from a clock or random source. The
 * destructor deletes the file by its stored path.
 */
#include "bench_recording.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake_body.h"
#include "recording_writer.h"

TemporaryRecording::TemporaryRecording(int frames, double stepMs) : frames_(frames) {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory && *directory ? directory : "/tmp") + "/quorvel-bench-XXXXXX";
    // mkstemp replaces the X's inside pattern itself, so pattern holds the real name afterwards;
    // the descriptor is closed because fopen reopens the file by that name.
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
        throw std::runtime_error("cannot create a temporary recording in " + pattern);
    close(descriptor);
    path_ = pattern;
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path_);

    FakeBody people[2] = {FakeBody::realistic(11), FakeBody::realistic(12)};
    using namespace quorvel::sim;
    BodyRecord bodies[2] = {untrackedBody(), untrackedBody()};
    std::string line;
    for (int f = 0; f < frames; ++f) {
        FrameRecord frame;
        frame.t = f * stepMs;
        // Swings between 0.169 and 0.171 radians; taking cosine and sine of one angle keeps the
        // plane's normal close to unit length.
        const float tilt = 0.17f + 0.001f * std::sin(f * 0.01f);
        frame.floorClipPlane = Vector4{0.0123f, std::cos(tilt), std::sin(tilt), 0.8812f};
        frame.bodyCount = 2;
        for (int b = 0; b < 2; ++b) {
            const FakeBody& person = people[b];
            BodyRecord& body = bodies[b];
            body.tracked = true;
            body.trackingId = person.id;
            body.handLeft = HandState_Open;
            body.handRight = HandState_Closed;
            // Each person sways and breathes: every joint moves by a few centimetres.
            const float sway = 0.05f * std::sin(f * 0.02f + b);
            const float bob = 0.01f * std::sin(f * 0.1f + b);
            for (int k = 0; k < JointType_Count; ++k) {
                // Offsets are added to the person's unchanged pose, so they do not build up from
                // frame to frame.
                const Joint& j = person.joints[k];
                body.joints[k].Position =
                    CameraSpacePoint{j.Position.X + sway, j.Position.Y + bob, j.Position.Z - sway};
                body.joints[k].TrackingState = j.TrackingState;
                const Vector4& q = person.orientations[k].Orientation;
                const float turn = 0.02f * std::sin(f * 0.05f + k);
                const float c = std::cos(turn), s = std::sin(turn);
                // Turns x and y as a pair and leaves z and w alone, which preserves the
                // quaternion's length.
                body.orientations[k].Orientation =
                    Vector4{q.x * c - q.y * s, q.x * s + q.y * c, q.z, q.w};
            }
        }
        line.clear();
        appendFrameLine(line, frame, bodies, stepMs > 0);
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
            std::fclose(file);
            throw std::runtime_error("cannot write " + path_);
        }
        bytes_ += line.size();
    }
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path_);
}

TemporaryRecording::~TemporaryRecording() {
    if (!path_.empty()) std::remove(path_.c_str());
}
