// The host's and the recording format's files named in UTF-8 on every platform: letters of
// several scripts in one name, which no Windows code page holds together, so a name taken in
// the code page there names another file (or none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "file_output.h"
#include "http_files.h"
#include "recording_loader.h"
#include "recording_writer.h"
#include "test_folder.h"

using namespace quorvel;
using quorvel::test::Folder;
using quorvel::test::readBytes;
using quorvel::test::writeBytes;

namespace {

const std::string kLetters = "\xc3\xbc-\xce\xb4-\xe5\x90\x8d";  // u-umlaut, delta, a CJK letter

}  // namespace

TEST(FileNames, TheDocumentFileIsMadeUnderItsName) {
    const Folder folder;
    const std::string name = "documents-" + kLetters + ".json";
    const auto output = host::FileOutput::file(folder / name, false);
    std::string error;
    ASSERT_TRUE(output->open(error)) << error;
    output->write(host::Document("{\"frame\": 0}\n", 0));
    output->flush();
    EXPECT_EQ(output->failure(), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
    EXPECT_EQ(readBytes(folder / name), "{\"frame\": 0}\n");
}

TEST(FileNames, TheViewerIsServedFromItsFolder) {
    const Folder folder;
    const std::string viewer = folder / ("viewer-" + kLetters);
    std::filesystem::create_directories(test::pathOf(viewer));
    writeBytes(viewer + "/index.html", "<p>viewer</p>");
    host::HttpFilesOptions options;
    options.folder = viewer;
    const host::HttpReply reply = host::httpFileReply("GET", "/", options);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>viewer</p>");
}

TEST(FileNames, ARecordingIsWrittenAndLoadedUnderItsName) {
    const Folder folder;
    const std::string name = "recording-" + kLetters + ".jsonl";
    std::string error;
    ASSERT_TRUE(sim::replaceFile(folder / name, "{\"t\":0,\"bodies\":[]}\n", error)) << error;
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
    const auto recording = sim::loadRecording(folder / name, error);
    ASSERT_TRUE(recording) << error;

    EXPECT_FALSE(sim::loadRecording(folder / ("other-" + kLetters + ".jsonl"), error));
    EXPECT_NE(error.find("other-" + kLetters), std::string::npos) << error;
}
