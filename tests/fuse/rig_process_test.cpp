// quorvel rig as a user runs it: the recordings it writes play through the library, the ground
// truth describes them, the same seed gives the same files, and a recording can be the scene.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "run_process.h"

namespace {

int lineCount(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(Rig, WritesRecordingsThatPlayAndTheirGroundTruth) {
    const std::string folder = makeTestFolder();
    const ProcessResult rig = runProcess(
        {QUORVEL_HOST, "rig", "--sensors", "3", "--out", folder, "--seed", "5", "--seconds", "4"});
    ASSERT_EQ(rig.status, 0) << rig.err;
    EXPECT_NE(rig.err.find("rig of 3 sensors, 120 frames"), std::string::npos) << rig.err;

    const nlohmann::json truth = nlohmann::json::parse(readFile(folder + "/truth.json"));
    ASSERT_EQ(truth["sensors"].size(), 3u);
    ASSERT_EQ(truth["frames"].size(), 120u);
    for (const auto& sensor : truth["sensors"]) {
        const std::string recording =
            readFile(folder + "/" + sensor["recording"].get<std::string>());
        // Every frame the sensor did not drop is one line, and plays as one document (a body is
        // in view throughout).
        int kept = 0;
        for (const auto& frame : truth["frames"])
            kept += frame["seen"].contains(sensor["name"].get<std::string>());
        EXPECT_EQ(lineCount(recording), kept);
        EXPECT_LT(kept, 120) << "some frames are dropped";
        EXPECT_GT(kept, 100);
        const ProcessResult track =
            runProcess({QUORVEL_HOST, "track", "--recording",
                        folder + "/" + sensor["recording"].get<std::string>(), "--ndjson"});
        ASSERT_EQ(track.status, 0) << track.err;
        EXPECT_EQ(lineCount(track.out), kept);
        // The height in the floor plane is the sensor's.
        EXPECT_NE(
            track.err.find("camera height " + std::to_string(static_cast<int>(
                                                  sensor["position"][1].get<double>() * 1000.0))),
            std::string::npos)
            << track.err;
    }

    // The same seed, the same files; another seed, other files.
    const std::string again = makeTestFolder();
    ASSERT_EQ(runProcess({QUORVEL_HOST, "rig", "--sensors", "3", "--out", again, "--seed", "5",
                          "--seconds", "4"})
                  .status,
              0);
    EXPECT_EQ(readFile(again + "/s2.jsonl"), readFile(folder + "/s2.jsonl"));
    const std::string other = makeTestFolder();
    ASSERT_EQ(runProcess({QUORVEL_HOST, "rig", "--sensors", "3", "--out", other, "--seed", "6",
                          "--seconds", "4"})
                  .status,
              0);
    EXPECT_NE(readFile(other + "/s2.jsonl"), readFile(folder + "/s2.jsonl"));
}

TEST(Rig, TakesTheSceneFromARecordingAndNamesWhatIsWrongWithOne) {
    const std::string folder = makeTestFolder();
    ASSERT_EQ(runProcess({QUORVEL_HOST, "rig", "--sensors", "1", "--out", folder, "--seconds", "2"})
                  .status,
              0);
    const std::string scene = makeTestFolder();
    const ProcessResult rig =
        runProcess({QUORVEL_HOST, "rig", "--sensors", "2", "--out", scene, folder + "/s1.jsonl"});
    ASSERT_EQ(rig.status, 0) << rig.err;
    const nlohmann::json truth = nlohmann::json::parse(readFile(scene + "/truth.json"));
    EXPECT_EQ(truth["frames"].size(),
              static_cast<std::size_t>(lineCount(readFile(folder + "/s1.jsonl"))));

    std::string broken = readFile(folder + "/s1.jsonl");
    broken.insert(broken.find('\n') + 1, "{\"bodies\":[{\"joints\":[]}]}\n");
    writeFile(folder + "/broken.jsonl", broken);
    const ProcessResult bad =
        runProcess({QUORVEL_HOST, "rig", "--out", makeTestFolder(), folder + "/broken.jsonl"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("broken.jsonl:2: "), std::string::npos) << bad.err;

    const ProcessResult usage =
        runProcess({QUORVEL_HOST, "rig", "--sensors", "0", "--out", folder});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
