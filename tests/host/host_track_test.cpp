// quorvel track over the real library and the simulated runtime: the documents it writes are
// exactly those the library delivers to a host of the test's own, run for run.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "export_names.h"
#include "quorvel_sim.h"
#include "run_process.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One joint line [x, y, z, state] per joint of a standing person around (x, z).
std::string body(std::uint64_t id, float x, float z, int inferredFrom = 25, int hands = 2) {
    // Written without indentation by dump(), so a body never breaks the rule of one frame per
    // line.
    nlohmann::json joints = nlohmann::json::array();
    nlohmann::json orientations = nlohmann::json::array();
    for (int k = 0; k < 25; ++k) {
        // Joints 15 and 19 lie lowest, at -0.85. The others step down by 0.05 per joint, from 0.6
        // for joint 0 to -0.6 for joint 24, so none of them gets below those two.
        const float y = k == 15 || k == 19 ? -0.85f : 0.6f - 0.05f * static_cast<float>(k);
        joints.push_back({x + 0.01f * static_cast<float>(k), y, z + 0.002f * static_cast<float>(k),
                          k >= inferredFrom ? 1 : 2});
        // A unit quaternion in the order x, y, z, w: 0.36 + 0.64 = 1.
        orientations.push_back({0.0f, 0.6f, 0.0f, 0.8f});
    }
    // Joints from inferredFrom on carry state 1 instead of 2: the default 25 leaves none, 20 marks
    // the last five. The right hand's state is one above the left's, so a mix-up of the hands
    // changes the documents.
    return nlohmann::json{{"id", id},
                          {"joints", joints},
                          {"orientations", orientations},
                          {"handLeft", hands},
                          {"handRight", hands + 1}}
        .dump();
}

// Frames without a body, with one and two bodies, an untracked slot and a dropped frame.
std::string sampleRecording(std::uint64_t firstId) {
    // Eight frame lines in all: one empty, three with one body, two with two bodies, one with an
    // untracked slot and one that fails. The first three values of the plane form a normal of
    // nearly unit length.
    const std::string plane = "\"floorClipPlane\":[0,0.995,0.0998,0.85]";
    std::string text = "{" + plane + ",\"bodies\":[]}\n";
    // The same id moves sideways from x = 0 to 0.1 and 0.2, so successive documents differ and a
    // repeated or skipped one would show.
    for (int f = 0; f < 3; ++f) {
        text += "{" + plane + ",\"bodies\":[" + body(firstId, 0.1f * f, 2.0f) + "]}\n";
    }
    text += "\n";  // empty lines are ignored
    // A second body joins under the next id, with its last five joints at state 1 and hands 3 and
    // 4. The first body stands still while the second moves back from 2.5 to 2.6.
    for (int f = 0; f < 2; ++f) {
        text += "{" + plane + ",\"bodies\":[" + body(firstId, 0.3f, 2.0f) + "," +
                body(firstId + 1, -0.5f, 2.5f + 0.1f * f, 20, 3) + "]}\n";
    }
    // The first body's slot goes untracked while the second body goes on, so the remaining body is
    // not in the first slot.
    text +=
        "{" + plane + ",\"bodies\":[{\"tracked\":false}," + body(firstId + 1, -0.4f, 2.6f) + "]}\n";
    text +=
        "{" + plane + ",\"bodies\":[" + body(firstId, 0.3f, 2.0f) + "],\"fail\":[\"bodyData\"]}\n";
    return text;
}

// What one in-process session delivered: the documents joined without separators, in the order
// they came, and the figures that summary() needs to build the program's closing line. The height
// is in millimetres.
struct Reference {
    std::string documents;
    int documentCount = 0;
    int beeps = 0;
    std::int32_t height = 0;
};

#if defined(_WIN32)
void* openLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
// Gives null for an unknown name on both platforms, which find() in playInProcess relies on to try
// the second module.
void* symbolIn(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
// RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps the
// library's symbols out of the global scope, so they are looked up through the handle.
void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbolIn(void* library, const char* name) { return dlsym(library, name); }
#endif

// The library's callback is a plain function pointer that receives only the text, so the place to
// store it has to be a global. It points at a vector local to playInProcess and is set only while
// that function plays.
std::vector<std::string>* captured = nullptr;
// Copies the text into a string at once, so nothing here depends on how long the library keeps its
// buffer. It must not be called while captured is null.
void capture(char* text) { captured->emplace_back(text); }

// Plays the recordings as a host does, each its own run on one open sensor, stepped.
Reference playInProcess(const std::vector<std::string>& recordings, char tPose, char mirror,
                        char world) {
    // Both modules are opened at run time, as the program does with --library, and their handles
    // are not closed. A later call in the same process therefore works on the already loaded
    // modules and the state they hold.
    void* library = openLibrary(QUORVEL_LIBRARY);
    EXPECT_NE(library, nullptr) << QUORVEL_LIBRARY;
    // The library's runtime, the simulated one: the same copy as the library's.
    void* runtime = openLibrary(QUORVEL_SIM_LIBRARY);
    EXPECT_NE(runtime, nullptr) << QUORVEL_SIM_LIBRARY;
    // Tries the library first and then the simulator, so callers need not know which of the two
    // exports a name. A name found in neither fails the test under that name.
    const auto find = [&](const char* name) {
        void* symbol = symbolIn(library, name);
        if (symbol == nullptr) symbol = symbolIn(runtime, name);
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    };
    using namespace quorvel::host;
    // The library's functions are found by export name and have their signatures written out here.
    // The simulator's functions below take theirs from the header through decltype, which only
    // reads the type and calls or links nothing.
    const auto openSensor =
        reinterpret_cast<std::int32_t (*)(char, char, char)>(find(openSensorName));
    const auto begin =
        reinterpret_cast<std::int32_t (*)(void (*)(char*))>(find(beginBodyTrackingName));
    const auto end = reinterpret_cast<void (*)()>(find(endBodyTrackingName));
    const auto close = reinterpret_cast<std::int32_t (*)()>(find(closeSensorName));
    const auto load = reinterpret_cast<decltype(&quorvelSimLoad)>(find("quorvelSimLoad"));
    const auto setPacing =
        reinterpret_cast<decltype(&quorvelSimSetPacing)>(find("quorvelSimSetPacing"));
    const auto waitDrained =
        reinterpret_cast<decltype(&quorvelSimWaitDrained)>(find("quorvelSimWaitDrained"));
    const auto beepCount =
        reinterpret_cast<decltype(&quorvelSimBeepCount)>(find("quorvelSimBeepCount"));
    const auto liveObjects =
        reinterpret_cast<decltype(&quorvelSimLiveObjects)>(find("quorvelSimLiveObjects"));
    const auto releaseErrors =
        reinterpret_cast<decltype(&quorvelSimReleaseErrors)>(find("quorvelSimReleaseErrors"));

    // Has to outlive all runs below, because capture appends to it through the global pointer.
    std::vector<std::string> documents;
    captured = &documents;
    // The count may already be above zero from an earlier call in this process, so only the
    // difference to this value belongs to the reference.
    const int beepsBefore = beepCount();
    EXPECT_EQ(openSensor(tPose, mirror, world), 0);
    setPacing(QUORVEL_SIM_STEPPED);
    for (const std::string& recording : recordings) {
        // Loading comes before the start of the run that plays the recording. Waiting until it has
        // drained before end() lets the whole recording reach capture; a run cut short would make
        // the reference itself incomplete.
        EXPECT_EQ(load(recording.c_str()), 0);
        EXPECT_EQ(begin(capture), 0);
        EXPECT_EQ(waitDrained(30000), 1);
        end();
    }
    Reference reference;
    // Closing the sensor also returns the camera height for the summary. It has to come before the
    // two checks below, since objects may rightly be alive while the sensor is open.
    reference.height = close();
    reference.beeps = beepCount() - beepsBefore;
    reference.documentCount = static_cast<int>(documents.size());
    for (const std::string& document : documents) reference.documents += document;
    // Zero live objects and zero release errors after closing mean that the session gave back what
    // it took, and nothing twice.
    EXPECT_EQ(liveObjects(), 0);
    EXPECT_EQ(releaseErrors(), 0);
    captured = nullptr;
    return reference;
}

// Each noun singular for 1: "1 document", "1 run", "1 beep".
std::string summary(int documents, int runs, int beeps, std::int32_t height) {
    // Only a count of exactly 1 drops the "s", so zero reads "0 documents".
    const auto counted = [](int count, const std::string& noun) {
        return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
    };
    return "quorvel: delivered " + counted(documents, "document") + " in " + counted(runs, "run") +
           ", " + counted(beeps, "beep") + ", camera height " + std::to_string(height) + " mm\n";
}

std::string lastLine(const std::string& text) {
    // The search starts one character before the last, so a closing newline is not taken for the
    // start of an empty line: for "a\nb\n" it finds the break at index 1 and returns "b\n". The
    // closing newline is kept, as summary() has one too. Text with no earlier break comes back
    // whole.
    const auto start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// Gives each test a fresh folder with two sample recordings that differ only in their body ids,
// and removes it afterwards even if an assertion ended the test early.
class HostTrack : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTestFolder();
        first_ = folder_ + "/first.jsonl";
        second_ = folder_ + "/second.jsonl";
        // Both ids lie above 2^53 and would be rounded on a way through a double. The second is
        // 2^64 - 6, beyond the signed 64-bit range, and leaves room for the firstId + 1 that
        // sampleRecording uses.
        writeFile(first_, sampleRecording(72057594037932818ull));
        writeFile(second_, sampleRecording(18446744073709551610ull));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Names no library, so the program picks its default one. Tests add --library when they want
    // another.
    ProcessResult quorvel(std::vector<std::string> arguments, const ProcessOptions& options = {}) {
        arguments.insert(arguments.begin(), QUORVEL_HOST);
        return runProcess(arguments, options);
    }

    std::string folder_, first_, second_;
};

}  // namespace

TEST_F(HostTrack, WritesExactlyTheDeliveredDocumentsOfEveryRun) {
    // 'F' and 'W' are the counterparts of --no-mirror and --world below and must be changed
    // together with them. Playing the first recording again at the end shows whether something
    // from earlier runs leaks into a later one.
    const Reference reference = playInProcess({first_, second_, first_}, '\0', 'F', 'W');
    // Guards against a hollow success: two empty outputs would also be equal.
    ASSERT_GT(reference.documentCount, 10);
    const std::string output = folder_ + "/documents.json";
    const auto result =
        quorvel({"track", "--stepped", "--recording", first_, "--recording", second_, "--recording",
                 first_, "--no-mirror", "--world", "--output", output});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared byte for byte, so number formats, line breaks and the order of the runs all count.
    EXPECT_EQ(readFile(output), reference.documents);
    EXPECT_EQ(result.err, summary(reference.documentCount, 3, reference.beeps, reference.height));
    // With the documents in a file, the library's own lines stay on standard output.
    EXPECT_TRUE(contains(result.out, "Sensor opened with these settings-")) << result.out;
}

TEST_F(HostTrack, StandardOutputCarriesOnlyDocumentsPrettyOrOneLineEach) {
    // 'T' and 'C' match the program's defaults, mirrored and in camera space, because the command
    // lines below set neither.
    const Reference reference = playInProcess({first_}, '\0', 'T', 'C');
    // Stepped is the default with --recording.
    const auto pretty = quorvel({"track", "--recording", first_});
    EXPECT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_EQ(pretty.out, reference.documents);
    EXPECT_TRUE(contains(pretty.err, "Sensor opened with these settings-")) << pretty.err;
    // With documents on standard output the library's own lines share standard error with the
    // summary, so only the last line can be compared exactly.
    EXPECT_EQ(lastLine(pretty.err),
              summary(reference.documentCount, 1, reference.beeps, reference.height));

    std::vector<nlohmann::json> documents;
    // The pretty documents span several lines, so they are read value by value. They then serve as
    // the expected values for the one-line form.
    std::istringstream stream(pretty.out);
    while ((stream >> std::ws).peek() != std::char_traits<char>::eof()) {
        nlohmann::json document;
        ASSERT_NO_THROW(stream >> document) << "document " << documents.size();
        documents.push_back(std::move(document));
    }
    ASSERT_EQ(static_cast<int>(documents.size()), reference.documentCount);

    const auto compact = quorvel({"track", "--recording", first_, "--ndjson"});
    EXPECT_EQ(compact.status, 0) << compact.err;
    std::istringstream lines(compact.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Must stop the test before documents[count] is read beyond the end, should the compact
        // form have too many lines. Too few lines are caught by the comparison after the loop.
        ASSERT_LT(count, documents.size());
        EXPECT_EQ(line.find_first_of(" \t\r"), std::string::npos)
            << line;  // no names with spaces in these
        // Parsed values are compared because the two forms differ in white space by design.
        EXPECT_EQ(nlohmann::json::parse(line), documents[count]) << "line " << count + 1;
    }
    EXPECT_EQ(count, documents.size());
}

TEST_F(HostTrack, RecordingOrSensorFailuresEndWithStatusOne) {
    // The second line of this recording gets a body with 24 joints.
    std::string bad = sampleRecording(5);
    const auto secondLine = bad.find('\n') + 1;
    // The 10 characters skipped are the key "joints" with its quotes, the colon and the bracket
    // that opens the list, so the next bracket opens the first joint. Erasing up to and including
    // the "]," behind it removes one whole joint and leaves a valid list of 24.
    const auto joint = bad.find("[", bad.find("\"joints\"", secondLine) + 10);
    bad.erase(joint, bad.find("],", joint) + 2 - joint);
    writeFile(folder_ + "/bad.jsonl", bad);
    // The good recording is named first, yet no document may appear: the bad second one has to be
    // found before the first run delivers anything.
    const auto rejected =
        quorvel({"track", "--recording", first_, "--recording", folder_ + "/bad.jsonl"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_TRUE(contains(rejected.err, folder_ + "/bad.jsonl:2: ")) << rejected.err;
    EXPECT_TRUE(
        contains(rejected.err, "quorvel: cannot load the recording " + folder_ + "/bad.jsonl\n"));
    EXPECT_EQ(rejected.out, "");

    // Without --recording the simulator takes its recording from the environment. A missing file
    // then shows up as a missing sensor, when the sensor is opened, and not as a recording that
    // cannot be loaded.
    const auto noSensor = quorvel({"track", "--stepped", "--frames", "3"},
                                  {{{"QUORVEL_SIM_RECORDING", "/nonexistent/recording.jsonl"}}});
    EXPECT_EQ(noSensor.status, 1);
    EXPECT_TRUE(contains(noSensor.err, "Cannot find any sensors.\n")) << noSensor.err;
    EXPECT_TRUE(contains(noSensor.err, "quorvel: openSensor failed with 0x80004005 (library "))
        << noSensor.err;
    EXPECT_EQ(noSensor.out, "");
}

TEST_F(HostTrack, DirectoryAsRecordingIsRefusedByName) {
    const std::string refused = folder_ + ": cannot read the recording (Is a directory)\n";
    // A directory can often be opened like a file and only fails on reading, so an open that
    // succeeds is not proof enough. The same refusal is expected whether the path comes from the
    // option or, below, from the environment.
    const auto given = quorvel({"track", "--recording", folder_});
    EXPECT_EQ(given.status, 1);
    EXPECT_TRUE(contains(given.err, refused)) << given.err;
    EXPECT_TRUE(contains(given.err, "quorvel: cannot load the recording " + folder_ + "\n"))
        << given.err;
    const auto fromEnvironment =
        quorvel({"track", "--stepped", "--frames", "3"}, {{{"QUORVEL_SIM_RECORDING", folder_}}});
    EXPECT_EQ(fromEnvironment.status, 1);
    EXPECT_TRUE(contains(fromEnvironment.err, refused)) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, "");
}

TEST_F(HostTrack, TPoseSettingHoldsBackBodiesThatShowNone) {
    // No body in the sample recording ever holds a T pose, so with --tpose nothing is delivered.
    // That is still a successful run: status 0, an empty output file and a summary that counts 0
    // documents.
    const auto result =
        quorvel({"track", "--recording", first_, "--tpose", "--output", folder_ + "/none.json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(folder_ + "/none.json"), "");
    EXPECT_TRUE(contains(result.err, "quorvel: delivered 0 documents in 1 run, ")) << result.err;
}

TEST_F(HostTrack, EmptyRecordingIsWarnedOf) {
    const std::string empty = folder_ + "/empty.jsonl";
    // Empty lines are ignored, so this is a readable recording with no frames in it. It draws a
    // warning that names the file and its run, counted from 1, but does not change the status.
    writeFile(empty, "\n\n");
    const auto result = quorvel({"track", "--recording", first_, "--recording", empty});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "quorvel: warning: the recording " + empty +
                                         " holds no frames; run 2 (" + empty +
                                         ") played nothing\n"))
        << result.err;
    EXPECT_FALSE(contains(result.err, "warning: the recording " + first_)) << result.err;
}

TEST_F(HostTrack, LoopPlaysAgainUntilTheDocumentLimit) {
    // One pass has only eight frame lines, so 40 documents take several passes. The summary must
    // still speak of one run, because looping repeats the recording inside the run. With --ndjson
    // every document ends in one newline, so counting newlines counts documents.
    const auto result =
        quorvel({"track", "--recording", first_, "--loop", "--frames", "40", "--ndjson"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 40);
    EXPECT_TRUE(contains(result.err, "quorvel: delivered 40 documents in 1 run, ")) << result.err;
}

TEST(HostSmoke, DefaultSessionSteppedThirtyFrames) {
    // No recording is named, so the simulator's own session plays. Beeps and camera height are
    // matched only by pattern, and the "$" makes the summary the last thing on standard error.
    const auto result = runProcess({QUORVEL_HOST, "track", "--stepped", "--frames", "30"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::regex_search(
        result.err, std::regex("\nquorvel: delivered 30 documents in 1 run, [0-9]+ beeps?, "
                               "camera height -?[0-9]+ mm\n$")))
        << result.err;
    std::istringstream stream(result.out);
    int documents = 0;
    while ((stream >> std::ws).peek() != std::char_traits<char>::eof()) {
        nlohmann::json document;
        ASSERT_NO_THROW(stream >> document);
        ++documents;
    }
    EXPECT_EQ(documents, 30);
}

TEST_F(HostTrack, OutputFileIsLeftAloneUntilTheRunCanStart) {
    const std::string output = folder_ + "/kept.json";
    // Valid JSON whose "bodies" is a number and not a list, so the file opens and parses but is
    // still no recording.
    writeFile(folder_ + "/bad.jsonl", "{\"bodies\": 3}\n");
    // Four different reasons for a run not to start, each met at another point of the start-up.
    // The output file may be opened for writing only after all of them are ruled out, since
    // opening it would truncate it.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        ProcessOptions options;
    } cases[] = {
        {"a missing recording", {"--recording", folder_ + "/absent.jsonl"}, {}},
        {"a bad recording", {"--recording", first_, "--recording", folder_ + "/bad.jsonl"}, {}},
        {"no library", {"--recording", first_, "--library", folder_ + "/absent.so"}, {}},
        {"no sensor", {"--stepped"}, {{{"QUORVEL_SIM_RECORDING", folder_ + "/absent.jsonl"}}}},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so a file damaged in one case cannot make the next ones fail
        // too.
        writeFile(output, "what was there before\n");
        std::vector<std::string> arguments = {"track", "--output", output};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = quorvel(arguments, c.options);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        EXPECT_EQ(readFile(output), "what was there before\n") << c.what;
    }
}

TEST_F(HostTrack, OutputThatIsOneOfTheRecordingsIsRefused) {
    const std::string original = readFile(first_);
    const std::string linked = folder_ + "/linked.jsonl";
    // A hard link is the same file under an unrelated name, so comparing paths, even normalised
    // ones, would not find it; the files themselves must be compared.
    std::filesystem::create_hard_link(first_, linked);
    for (const std::string& output : {first_, folder_ + "/./first.jsonl", linked}) {
        // The recording that is also the output comes second, so checking only the first one would
        // not do. The message names the output as it was typed and the recording as it was given.
        const auto result =
            quorvel({"track", "--recording", second_, "--recording", first_, "--output", output});
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_TRUE(contains(result.err, "quorvel: the output file " + output +
                                             " is the recording " + first_ +
                                             "; refusing to write over it\n"))
            << result.err;
        EXPECT_EQ(readFile(first_), original) << output;
    }
}

TEST_F(HostTrack, ClosedStandardDescriptorsLeaveTheOutputFileToDocuments) {
    const Reference reference = playInProcess({first_}, '\0', 'T', 'C');
    const std::string output = folder_ + "/documents.json";
    ProcessOptions closed;
    // A newly opened file gets the lowest free descriptor. With 0, 1 and 2 closed the output file
    // could become standard output or standard error, and lines printed by the library would land
    // among the documents. The byte comparison below would show that.
    closed.closedDescriptors = {0, 1, 2};
    const auto result = quorvel({"track", "--recording", first_, "--output", output}, closed);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(output), reference.documents);
}
