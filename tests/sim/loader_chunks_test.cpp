// A large recording is read in runs of lines side by side, each through a buffer of its own:
// what it gives must be what a line-by-line read gives, across the seams: frame order, each
// frame's bodies, default times that run on from the frame in front, and the line number of the
// first rejected line; from text in memory and from a file alike.
#include "recording_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Writes `text` to a file of this test alone and returns its path.
std::string writeFile(const std::string& text) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::string path = ::testing::TempDir() + name + ".jsonl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The recording in `text`, read from memory or, with `fromFile`, from a file.
std::shared_ptr<Recording> read(const std::string& text, bool fromFile, std::string& error) {
    if (!fromFile) return parseRecording(text, "large.jsonl", error);
    const std::string path = writeFile(text);
    auto recording = loadRecording(path, error);
    std::remove(path.c_str());
    const std::string prefix = path + ":";
    if (error.compare(0, prefix.size(), prefix) == 0)
        error = "large.jsonl:" + error.substr(prefix.size());
    return recording;
}

// What largeRecording() holds, frame by frame.
void expectLargeRecording(const Recording& recording) {
    ASSERT_EQ(recording.frames.size(), static_cast<std::size_t>(kFrames));
    double t = 0.0;
    std::size_t body = 0;
    for (int f = 0; f < kFrames; ++f) {
        const FrameRecord& frame = recording.frames[f];
        if (f % 7 == 3)
            t = f * 10.0;
        else if (f > 0)
            t += kFrameStepMs;
        ASSERT_EQ(frame.t, t) << "frame " << f;
        ASSERT_EQ(frame.firstBody, body) << "frame " << f;
        ASSERT_EQ(frame.floorClipPlane.w, static_cast<float>(f));
        ASSERT_EQ(frame.bodyCount, f % 150 == 0 ? 2 : f % 50 == 0 ? 1 : 0) << "frame " << f;
        if (frame.bodyCount) {
            ASSERT_EQ(recording.bodies[body].trackingId, static_cast<UINT64>(f)) << "frame " << f;
        }
        body += frame.bodyCount;
    }
    EXPECT_EQ(recording.bodies.size(), body);
}

// Read from memory (false) or from a file (true).
class LoaderChunks : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, LoaderChunks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "File" : "Memory";
                         });

TEST_P(LoaderChunks, LargeRecordingReadsAsLineByLine) {
    std::string error;
    const auto recording = read(largeRecording(), GetParam(), error);
    ASSERT_TRUE(recording) << error;
    expectLargeRecording(*recording);
}

// Line ends of either kind, a byte-order mark, no line feed after the last line.
TEST_P(LoaderChunks, LineEndsAndByteOrderMarkAcrossTheSeams) {
    std::string text;
    for (char c : largeRecording()) {
        if (c == '\n') text += '\r';
        text += c;
    }
    text = "\xEF\xBB\xBF" + text;
    while (text.back() == '\n' || text.back() == '\r') text.pop_back();
    std::string error;
    const auto recording = read(text, GetParam(), error);
    ASSERT_TRUE(recording) << error;
    expectLargeRecording(*recording);
}

TEST_P(LoaderChunks, FirstRejectedLineOfTheFileIsNamed) {
    std::string text = largeRecording();
    const std::size_t lines = static_cast<std::size_t>(kFrames) + kFrames / 1000;
    std::string error;
    EXPECT_FALSE(read(text + "{\"x\":1}\n", GetParam(), error));
    EXPECT_EQ(error, "large.jsonl:" + std::to_string(lines + 1) + ": unknown key \"x\"");
    // A rejected line early on wins over one near the end.
    const std::size_t second = text.find('\n') + 1;
    text.insert(second, "{\"t\":\"soon\"}\n");
    EXPECT_FALSE(read(text + "{\"x\":1}\n", GetParam(), error));
    EXPECT_EQ(error,
              "large.jsonl:2: \"t\" must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), "
              "found the string \"soon\"");
}

// One line longer than a read block and than the share of a thread: the runs it spans hold no
// line of their own, and the lines after it are counted on from it.
TEST_P(LoaderChunks, LineLongerThanSeveralRuns) {
    const std::string head = "{\"t\":5}\n{\"t\":6,";
    const std::string tail = "\"floorClipPlane\":[0,1,0,7]}\n{\"t\":7}\n";
    const std::string text = head + std::string(20u << 20, ' ') + tail;
    std::string error;
    auto recording = read(text, GetParam(), error);
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->frames.size(), 3u);
    EXPECT_EQ(recording->frames[1].t, 6.0);
    EXPECT_EQ(recording->frames[1].floorClipPlane.w, 7.0f);
    EXPECT_EQ(recording->frames[2].t, 7.0);
    EXPECT_FALSE(read(text + "\n[]\n", GetParam(), error));
    EXPECT_EQ(error, "large.jsonl:5: a frame must be a JSON object, found an array");
}

#if !defined(_WIN32)
// A file that cannot be read at offsets (a pipe) is read whole first, with the same result.
TEST(LoaderChunksPipe, RecordingThroughAPipeReadsAsFromAFile) {
    const std::string path =
        ::testing::TempDir() + "LoaderChunksPipe." + std::to_string(getpid()) + ".fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string text = largeRecording();
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << text; });
    std::string error;
    const auto recording = loadRecording(path, error);
    writer.join();
    std::remove(path.c_str());
    ASSERT_TRUE(recording) << error;
    expectLargeRecording(*recording);
}
#endif

}  // namespace
