// quorvel rig's folder and fuse's calibration file named in UTF-8 on every platform (letters
// of several scripts, which no Windows code page holds together).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuse/calibration_file.h"
#include "rig_command.h"
#include "test_folder.h"

using namespace quorvel;
using quorvel::test::Folder;

namespace {

// Escaped bytes keep the name independent of the encoding the compiler assumes for the source.
const std::string kLetters = "\xc3\xbc-\xce\xb4-\xe5\x90\x8d";

}  // namespace

// Runs the rig in-process and checks the folder from both sides: its contents, then its own name.
TEST(MultiSensorFiles, TheRigWritesIntoItsFolder) {
    const Folder folder;
    host::RigOptions options;
    options.sensors = 2;
    options.seconds = 0.5;
    options.out = folder / ("rig-" + kLetters);
    ASSERT_EQ(host::runRig(options), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test::pathOf(options.out)))
        names.push_back(test::textOf(entry.path().filename()));
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"s1.jsonl", "s2.jsonl", "truth.json"}));
    // An exact match also shows that no second folder with a garbled name was made beside it.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"rig-" + kLetters});
}

// Writing and reading could garble the name in the same way and still agree, so the folder is
// listed between the two.
TEST(MultiSensorFiles, TheCalibrationFileIsWrittenAndReadUnderItsName) {
    const Folder folder;
    const std::string name = "calibration-" + kLetters + ".json";
    fuse::CalibrationFile written;
    written.reference = "s1";
    written.sensors["s2"].rmse = 0.004;
    written.sensors["s2"].frames = 90;
    std::string error;
    ASSERT_TRUE(fuse::writeCalibrationFile(folder / name, written, error)) << error;
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});

    fuse::CalibrationFile read;
    bool missing = true;
    ASSERT_TRUE(fuse::readCalibrationFile(folder / name, read, error, missing)) << error;
    EXPECT_EQ(read.reference, "s1");
    // at() throws if s2 was not read back, where [] would quietly add an empty entry.
    EXPECT_EQ(read.sensors.at("s2").frames, 90);
}
