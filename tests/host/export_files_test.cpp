// quorvel export's files on every platform: numbers read as the nearest double to their text
// whatever their length, names in UTF-8, and an output that appears only when complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "export/body_frame_reader.h"
#include "export/output_file.h"
#include "test_folder.h"

using namespace quorvel::host;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// One frame of one body whose every joint is at (x, 1, 2).
std::string recordingLine(const std::string& x) {
    std::string joints, orientations;
    for (int k = 0; k < kExportJoints; ++k) {
        joints += (k ? ",[" : "[") + x + ",1,2,2]";
        orientations += k ? ",[0,0,0,1]" : "[0,0,0,1]";
    }
    return "{\"t\":0,\"bodies\":[{\"id\":5,\"joints\":[" + joints + "],\"orientations\":[" +
           orientations + "]}]}\n";
}

std::uint64_t bitsOf(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

// simdjson 3.0.1's On-Demand parser, in the kernel it has in builds for any x86-64, reads
// numbers of more than 19 digits wrongly (0.12345678901234567890123 as 4.8e-05).
TEST(ExportReader, NumbersOfEveryLengthAreTheirNearestDouble) {
    const Folder folder("quorvel-export-");
    const char* texts[] = {"0.12345678901234567890123",
                           "-1234567890.1234567890123",
                           "12345678901234567890123",
                           "0.1234567890123456789",
                           "-0.5",
                           "1e-3",
                           "2.5E+10",
                           "-0",
                           "0.30000000000000000000000000000000000001"};
    for (const char* text : texts) {
        const std::string path = folder / "numbers.jsonl";
        writeBytes(path, recordingLine(text));
        std::string error;
        int frames = 0;
        const bool read = readExportFrames(
            path,
            [&](const ExportFrame& frame, ExportInputKind) {
                ++frames;
                EXPECT_EQ(frame.bodyCount, 1);
                int wrong = 0;
                for (int k = 0; k < kExportJoints; ++k) {
                    const InputNumber& x = frame.bodies[0].joints[k].location[0];
                    wrong +=
                        x.text != text || bitsOf(x.value) != bitsOf(std::strtod(text, nullptr));
                }
                const InputNumber& x = frame.bodies[0].joints[0].location[0];
                EXPECT_EQ(wrong, 0) << text << " read as " << x.text << ", " << x.value;
                return true;
            },
            error);
        EXPECT_TRUE(read) << error;
        EXPECT_EQ(frames, 1) << text;
    }
}

TEST(ExportFiles, NamesAreUtf8AndTheOutputAppearsOnlyWhenComplete) {
    const Folder folder("quorvel-export-");
    // Latin, Greek and CJK letters, which no one code page holds together.
    const std::string input = folder / "aufnahme-\xc3\xbc-\xce\xb4-\xe5\x90\x8d.jsonl";
    const std::string output = folder / "sortie-\xc3\xa9-\xce\xb4-\xe5\x90\x8d.csv";
    writeBytes(input, recordingLine("0.25"));
    writeBytes(output, "kept\n");

    std::string error;
    int frames = 0;
    EXPECT_TRUE(readExportFrames(
        input, [&](const ExportFrame&, ExportInputKind) { return ++frames > 0; }, error))
        << error;
    EXPECT_EQ(frames, 1);

    {  // Destroyed without commit (an error, Ctrl-C): what was there stays, nothing is added.
        OutputFile file;
        ASSERT_TRUE(file.open(output, error)) << error;
        ASSERT_TRUE(file.write(std::string(3 << 20, 'x'), error)) << error;
        EXPECT_EQ(folder.names().size(), 3u);  // the temporary file beside it
    }
    EXPECT_EQ(readBytes(output), "kept\n");
    EXPECT_EQ(folder.names().size(), 2u);

    OutputFile file;
    ASSERT_TRUE(file.open(output, error)) << error;
    const std::string text = std::string(3 << 20, 'y') + "\r\n\x1a end\n";
    ASSERT_TRUE(file.write(text, error)) << error;
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(readBytes(output), text);
    EXPECT_EQ(folder.names().size(), 2u);

    OutputFile nowhere;
    const std::string missing = folder / "no-such-folder/out.csv";
    EXPECT_FALSE(nowhere.open(missing, error));
    EXPECT_EQ(error.rfind("quorvel: cannot create " + missing + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), ("quorvel: cannot create " + missing + ": ").size()) << error;
}
