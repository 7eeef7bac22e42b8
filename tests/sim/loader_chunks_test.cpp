// A large recording is read in runs of lines side by side: what it gives must be what a
// line-by-line read gives, across the seams: frame order, each frame's bodies, default times
// that run on from the frame in front, and the line number of the first rejected line.
#include "recording_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvel::sim;

constexpr int kFrames = 250000;  // about 12 MB: read in several runs on any machine with two cores

// Frame f is told by its plane's w; every 50th has a body of id f (and every 150th a second);
// every seventh gives "t".
std::string largeRecording() {
    std::string text;
    text.reserve(static_cast<std::size_t>(kFrames) * 60);
    for (int f = 0; f < kFrames; ++f) {
        text += "{";
        if (f % 7 == 3) text += "\"t\":" + std::to_string(f * 10) + ",";
        text += "\"floorClipPlane\":[0,1,0," + std::to_string(f) + "],\"bodies\":[";
        if (f % 50 == 0) text += "{\"tracked\":false,\"id\":" + std::to_string(f) + "}";
        if (f % 150 == 0) text += ",{\"tracked\":false,\"id\":1}";
        text += "]}\n";
        if (f % 1000 == 999) text += "\n";  // empty lines count as lines
    }
    return text;
}

TEST(LoaderChunks, LargeRecordingReadsAsLineByLine) {
    const std::string text = largeRecording();
    std::string error;
    const auto recording = parseRecording(text, "large.jsonl", error);
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->frames.size(), static_cast<std::size_t>(kFrames));
    double t = 0.0;
    std::size_t body = 0;
    for (int f = 0; f < kFrames; ++f) {
        const FrameRecord& frame = recording->frames[f];
        if (f % 7 == 3)
            t = f * 10.0;
        else if (f > 0)
            t += kFrameStepMs;
        ASSERT_EQ(frame.t, t) << "frame " << f;
        ASSERT_EQ(frame.firstBody, body) << "frame " << f;
        ASSERT_EQ(frame.floorClipPlane.w, static_cast<float>(f));
        ASSERT_EQ(frame.bodyCount, f % 150 == 0 ? 2 : f % 50 == 0 ? 1 : 0) << "frame " << f;
        if (frame.bodyCount) {
            ASSERT_EQ(recording->bodies[body].trackingId, static_cast<UINT64>(f)) << "frame " << f;
        }
        body += frame.bodyCount;
    }
    EXPECT_EQ(recording->bodies.size(), body);
}

TEST(LoaderChunks, FirstRejectedLineOfTheFileIsNamed) {
    std::string text = largeRecording();
    const std::size_t lines = static_cast<std::size_t>(kFrames) + kFrames / 1000;
    std::string error;
    EXPECT_FALSE(parseRecording(text + "{\"x\":1}\n", "large.jsonl", error));
    EXPECT_EQ(error, "large.jsonl:" + std::to_string(lines + 1) + ": unknown key \"x\"");
    // A rejected line early on wins over one near the end.
    const std::size_t second = text.find('\n') + 1;
    text.insert(second, "{\"t\":\"soon\"}\n");
    EXPECT_FALSE(parseRecording(text + "{\"x\":1}\n", "large.jsonl", error));
    EXPECT_EQ(error,
              "large.jsonl:2: \"t\" must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), "
              "found the string \"soon\"");
}

}  // namespace
