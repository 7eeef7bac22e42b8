// Writes a recording through the recording writer that uses every part of the format (times,
// planes with special numbers, tracked and untracked bodies, extreme ids and states, failed
// calls), for the schema test to validate: recording_sample FILE.
#include "recording_writer.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

// Builds eight frames in memory, appends each as a line to one string and writes that string to
// the path given as the only argument. The exit code is 2 for wrong usage, 1 when the file cannot
// be written and 0 on success.
int main(int argc, char** argv) {
    using namespace quorvel::sim;
    if (argc != 2) {
        std::fprintf(stderr, "usage: recording_sample FILE\n");
        return 2;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.1f,   -0.0f, 0.0f, 3.4028235e38f, -3.4028235e38f,
                            1e-45f, nan,   inf,  -inf,          2.5f};
    std::string text;
    for (int f = 0; f < 8; ++f) {
        FrameRecord frame;
        // Only the last frame has NaN as its time; the others take the default time for their
        // index.
        frame.t =
            f == 7 ? static_cast<double>(nan) : defaultFrameTimeMs(static_cast<std::size_t>(f));
        // The index reaches f + 2, so eight frames use up the ten values exactly: frame 7 reads
        // entries 7 to 9, which are inf, -inf and 2.5.
        frame.floorClipPlane = Vector4{values[f], values[f + 1], values[f + 2], 0.9f};
        frame.failures = static_cast<std::uint8_t>(f % 4);
        // Gives 0 to 6 bodies in frames 0 to 6, and none again in frame 7.
        frame.bodyCount = static_cast<std::uint8_t>(f % 7);
        std::vector<BodyRecord> bodies;
        for (int b = 0; b < frame.bodyCount; ++b) {
            BodyRecord body = untrackedBody();
            body.tracked = b != 1;
            body.trackingId =
                b == 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(b);
            body.failures = static_cast<std::uint8_t>((f * 7 + b) % 64);
            body.handLeft = static_cast<HandState>(std::numeric_limits<std::int32_t>::min());
            body.handRight = static_cast<HandState>(std::numeric_limits<std::int32_t>::max());
            for (int k = 0; k < JointType_Count; ++k) {
                // The offsets 0, 3 and 6 put different special values in one position: joint 4
                // gets -3.4028235e38, inf and 0.1.
                body.joints[k].Position =
                    CameraSpacePoint{values[k % 10], values[(k + 3) % 10], values[(k + 6) % 10]};
                body.joints[k].TrackingState = static_cast<TrackingState>(k - 12);
                body.orientations[k].Orientation = Vector4{values[(k + 1) % 10], 0.0f, -0.0f, 1.0f};
            }
            bodies.push_back(body);
        }
        // Frame 5, which has five bodies, is the only one to pass false, so the writer is run with
        // both values of the flag.
        appendFrameLine(text, frame, bodies.data(), f != 5);
    }
    std::string error;
    if (!replaceFile(argv[1], text, error)) {
        std::fprintf(stderr, "recording_sample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
