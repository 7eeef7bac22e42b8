// The recording writer: what it writes, the loader reads back value for value, and a file it
// replaces is either the new one complete or the old one untouched.
#include "recording_loader.h"
#include "recording_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace quorvel::sim;

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal. Two NaNs match whatever
// their payload, since the text form need not keep it.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Must be called from inside a running test, because current_test_info() is null elsewhere. The
// test's name in the path keeps the tests of this file apart.
std::string tempPath(const char* name) {
    return ::testing::TempDir() + "quorvel-writer-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

// Writes three frames holding 0, 1 and 2 bodies, parses the text and compares the result with the
// records kept in `frames` and `bodies`. Floats go through sameBits, because NaN never equals
// itself and a lost minus sign on zero would pass ==.
TEST(RecordingWriter, WhatIsWrittenLoadsBackExactly) {
    const float awkward[] = {0.1f,
                             -0.0f,
                             0.0f,
                             3.4028235e38f,
                             1e-45f,
                             0.333333343f,
                             -2.5f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    const int n = static_cast<int>(std::size(awkward));
    std::vector<BodyRecord> bodies;
    std::string text;
    std::vector<FrameRecord> frames;
    for (int f = 0; f < 3; ++f) {
        FrameRecord frame;
        // 1000000000.25 is exact in a double but needs twelve significant digits, so a writer that
        // printed fewer would lose the fraction.
        frame.t = f == 2 ? 1e9 + 0.25 : defaultFrameTimeMs(static_cast<std::size_t>(f));
        frame.floorClipPlane = Vector4{awkward[f], awkward[f + 1], awkward[f + 2], awkward[f + 3]};
        frame.failures = static_cast<std::uint8_t>(f);
        frame.bodyCount = static_cast<std::uint8_t>(f);
        // Taken before this frame's bodies are added, so it is the index of the first of them: 0,
        // 0 and 1 for the three frames.
        frame.firstBody = static_cast<std::uint32_t>(bodies.size());
        for (int b = 0; b < f; ++b) {
            BodyRecord body = untrackedBody();
            body.tracked = b == 0;
            // The largest 64-bit id has more digits than a double can hold, so it survives only if
            // it is never converted to floating point on the way.
            body.trackingId = b == 0 ? 18446744073709551615ull : 9;
            body.failures = static_cast<std::uint8_t>(f == 2 ? 0x3F : 0);
            body.handLeft = static_cast<HandState>(-5);
            body.handRight = static_cast<HandState>(3);
            for (int k = 0; k < JointType_Count; ++k) {
                body.joints[k].Position =
                    CameraSpacePoint{awkward[k % n], awkward[(k + 1) % n], awkward[(k + 2) % n]};
                // The lowest 32-bit value is spelled as a subtraction because 2147483648 does not
                // fit in an int, so negating that literal would not give an int.
                body.joints[k].TrackingState =
                    static_cast<TrackingState>(k == 3 ? -2147483647 - 1 : k % 3);
                body.orientations[k].Orientation =
                    Vector4{awkward[(k + 3) % n], awkward[(k + 4) % n], awkward[(k + 5) % n], 1.0f};
            }
            bodies.push_back(body);
        }
        // The pointer is worked out afresh for each call, since a later push_back may move the
        // vector's storage; the records keep only the index.
        appendFrameLine(text, frame, bodies.data() + frame.firstBody, true);
        frames.push_back(frame);
    }
    // The first frame's time is a whole number and must be written as 0, with no decimal point.
    EXPECT_EQ(text.substr(0, text.find(",\"floorClipPlane\"")), "{\"t\":0");
    std::string error;
    const auto loaded = parseRecording(text, "written.jsonl", error);
    // Stops the test here on failure, as the checks below dereference `loaded`.
    ASSERT_TRUE(loaded) << error << "\n" << text;
    ASSERT_EQ(loaded->frames.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const FrameRecord& got = loaded->frames[f];
        EXPECT_EQ(got.t, frames[f].t);
        EXPECT_TRUE(sameBits(got.floorClipPlane.x, frames[f].floorClipPlane.x));
        EXPECT_TRUE(sameBits(got.floorClipPlane.w, frames[f].floorClipPlane.w));
        EXPECT_EQ(got.failures, frames[f].failures);
        ASSERT_EQ(got.bodyCount, frames[f].bodyCount);
        for (int b = 0; b < got.bodyCount; ++b) {
            // Each side is indexed through its own firstBody, so the comparison does not depend on
            // the loader storing bodies at the same positions.
            const BodyRecord& want = bodies[frames[f].firstBody + b];
            const BodyRecord& have = loaded->bodies[got.firstBody + b];
            EXPECT_EQ(have.tracked, want.tracked);
            EXPECT_EQ(have.trackingId, want.trackingId);
            EXPECT_EQ(have.failures, want.failures);
            EXPECT_EQ(have.handLeft, want.handLeft);
            EXPECT_EQ(have.handRight, want.handRight);
            if (!want.tracked) continue;  // written without joints
            for (int k = 0; k < JointType_Count; ++k) {
                EXPECT_TRUE(sameBits(have.joints[k].Position.X, want.joints[k].Position.X)) << k;
                EXPECT_TRUE(sameBits(have.joints[k].Position.Y, want.joints[k].Position.Y)) << k;
                EXPECT_TRUE(sameBits(have.joints[k].Position.Z, want.joints[k].Position.Z)) << k;
                EXPECT_EQ(have.joints[k].TrackingState, want.joints[k].TrackingState) << k;
                EXPECT_TRUE(sameBits(have.orientations[k].Orientation.x,
                                     want.orientations[k].Orientation.x))
                    << k;
                EXPECT_TRUE(sameBits(have.orientations[k].Orientation.z,
                                     want.orientations[k].Orientation.z))
                    << k;
            }
        }
    }
}

// Frame 3 falls at three steps of 33.333 ms, and the text must read 99.999 without the trailing
// digits that binary rounding can bring. The frame has no bodies, which is why a null body pointer
// will do.
TEST(RecordingWriter, DefaultFrameTimesAreShortDecimals) {
    std::string line;
    FrameRecord frame;
    frame.t = defaultFrameTimeMs(3);
    appendFrameLine(line, frame, nullptr, true);
    EXPECT_EQ(line, "{\"t\":99.999,\"floorClipPlane\":[0,0,0,0],\"bodies\":[]}\n");
    EXPECT_EQ(defaultFrameTimeMs(1), kFrameStepMs);
}

TEST(ReplaceFile, ReplacesAnExistingFileWhole) {
    const std::string path = tempPath("replace.jsonl");
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the replacement starts. Being longer than the new text, it would leave a tail behind
    // if the file were merely overwritten from the start.
    std::ofstream(path, std::ios::binary) << "old content that is longer than the new\n";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "new\n", error)) << error;
    EXPECT_EQ(readFile(path), "new\n");
    std::remove(path.c_str());
}

TEST(ReplaceFile, UnwritablePlaceIsNamed) {
    const std::string path = ::testing::TempDir() + "no-such-folder-for-quorvel/r.jsonl";
    std::string error;
    EXPECT_FALSE(replaceFile(path, "x\n", error));
    EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
}

#if !defined(_WIN32)
// A size limit stands in for a full disk: the write fails part way (EFBIG, with SIGXFSZ
// ignored), in a child process so that the limit stays there.
TEST(ReplaceFile, FailedWriteLeavesTheOldFileAndNoPartialOne) {
    const std::string folder = tempPath("folder");
    // Starts from an empty folder, so the listing at the end can show only what this test left
    // there.
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    const std::string path = folder + "/r.jsonl";
    std::ofstream(path, std::ios::binary) << "old\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action would kill the child; once it is ignored, the write returns
        // an error that replaceFile can report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes is far below the 100000 to be written, so the write fails after
        // it could have begun, not when the file is opened.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool replaced = replaceFile(path, std::string(100000, 'x'), error);
        // The child reports through its exit code, because a failed expectation recorded in its
        // copy of the process would never reach the parent. _exit also keeps it from running the
        // parent's exit handlers or flushing copied output buffers a second time.
        _exit(!replaced && error == "cannot write " + path + ": File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails this check as well, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(path), "old\n");
    std::string left;
    // Gathers every name in the folder, so a temporary file left by the failed write would show up
    // beside r.jsonl.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "r.jsonl ");
    std::system(("rm -rf '" + folder + "'").c_str());
}
#endif

}  // namespace
