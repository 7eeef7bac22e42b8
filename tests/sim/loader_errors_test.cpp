// A recording with any fault is rejected with one exact line on standard error, and whatever
// was loaded before stays loaded.
#include "sim_test_support.h"

#include <ostream>
#include <string>

namespace simtest {
namespace {

// A table of faulty recordings drives one parameterized test: the text of an entry is written to a
// file and loaded after a good three-frame recording, and the captured standard error is compared
// with the file's path followed by the expected line. A session opened afterwards must still play
// the three earlier frames. Small builders assemble JSON around the one part a case wants to get
// wrong, so that the reported fault is the intended one. Two separate tests cover what the table
// does not: an array of more than sixteen million entries and a path with no file behind it.
struct BadRecording {
    const char* name;
    std::string text;
    std::string line;  // the error line after "<path>:"
    // Set for entries whose error line goes on after the text given in the table; the test then
    // compares just the start and checks that a single newline ends the output.
    bool prefixOnly = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadRecording& bad, std::ostream* os) { *os << bad.name; }

// Both arrays are pasted in as raw JSON text, so a caller can pass a wrong count or shape
// unchanged. `extra` lands directly before the closing brace and has to bring its own leading
// comma, as ",\"hand\":2" does.
std::string bodyWith(const std::string& joints, const std::string& orientations,
                     const std::string& extra = "") {
    return "{\"joints\":" + joints + ",\"orientations\":" + orientations + extra + "}";
}

// The trailing newline completes the line, so the result can be appended after other frames
// without disturbing the line numbers in the expected errors.
std::string frameWith(const std::string& body) { return "{\"bodies\":[" + body + "]}\n"; }

// The given text takes the place of the first joint, which is why the errors expected from these
// cases point at "joints"[0].
std::string jointsWithEntry(const std::string& first) { return jointsStartingWith(first, 1); }

// `count` times "é" (two bytes each in UTF-8).
std::string utf8Run(int count) {
    std::string out;
    // The two escapes form one character, so a limit counted in bytes can fall in the middle of
    // it; the excerpt case relies on that.
    for (int k = 0; k < count; ++k) out += "\xC3\xA9";
    return out;
}

// Expected lines begin with the line number in the file, blank lines included. InvalidUtf8 has one
// good frame, an empty line and then the fault, hence "3:". Body and entry indexes count from 0,
// so the second body is "body 1".
std::vector<BadRecording> badRecordings() {
    std::string good = framesJson(1);
    std::string elevenLines = framesJson(10) + "\n";
    // In OrientationEntryCount, substr(1) drops the opening bracket of a 22-entry array, so that
    // three handwritten entries plus 22 make the full 25 and just the five-number entry at index 2
    // is wrong. LongFailureIsAnExcerpt is 1 + 50 * 2 = 101 bytes long; its excerpt holds "x" and
    // 19 two-byte characters, 39 bytes, because a twentieth would reach 41 and pass the limit of
    // 40. The last two cases pin the threshold: a key of 64 bytes is quoted whole, one of 65 is
    // cut to 40.
    return {
        {"InvalidJson", good + "{\"t\": 1,\n", "2: not valid JSON: ", true},
        {"TwoValuesOnALine", "{} {}\n", "1: not valid JSON: ", true},
        {"JointCountInSecondBody",
         elevenLines + "{\"bodies\":[" + bodyJson(1) + "," +
             bodyWith(jointsJson(0.5f, 2, 24), orientationsJson()) + "]}\n",
         "12: body 1: \"joints\" must hold 25 entries, found 24"},
        {"OrientationEntryCount",
         frameWith(bodyWith(jointsJson(),
                            "[[0,0,0,1],[0,0,0,1],[0,0,0,1,0]," + orientationsJson(22).substr(1))),
         "1: body 0: \"orientations\"[2] must hold 4 entries, found 5"},
        {"JointEntryNotArray",
         frameWith(bodyWith(jointsWithEntry("{\"x\":0}"), orientationsJson())),
         "1: body 0: \"joints\"[0] must be an array [x, y, z, state], found an object"},
        {"JointStateNotInteger",
         frameWith(bodyWith(jointsWithEntry("[0,0,0,1.5]"), orientationsJson())),
         "1: body 0: \"joints\"[0][3] must be a 32-bit integer, found 1.5"},
        {"JointStateBeyond32Bits",
         frameWith(bodyWith(jointsWithEntry("[0,0,0,2147483648]"), orientationsJson())),
         "1: body 0: \"joints\"[0][3] must be a 32-bit integer, found 2147483648"},
        {"JointValueNotNumber",
         frameWith(bodyWith(jointsWithEntry("[0,null,0,2]"), orientationsJson())),
         "1: body 0: \"joints\"[0][1] must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), "
         "found null"},
        {"UnknownFrameKey", "{\"bodys\":[]}\n", "1: unknown key \"bodys\""},
        {"UnknownBodyKey", frameWith(bodyWith(jointsJson(), orientationsJson(), ",\"hand\":2")),
         "1: body 0: unknown key \"hand\""},
        {"DuplicateKey", "{\"t\":0,\"t\":1}\n", "1: duplicate key \"t\""},
        {"PlaneCount", "{\"floorClipPlane\":[0,1,0]}\n",
         "1: \"floorClipPlane\" must hold 4 entries, found 3"},
        {"PlaneType", "{\"floorClipPlane\":\"up\"}\n",
         "1: \"floorClipPlane\" must be an array of 4 numbers, found the string \"up\""},
        {"PlaneBeyondFloat", "{\"floorClipPlane\":[1e39,1,0,0]}\n",
         "1: \"floorClipPlane\"[0] is beyond the 32-bit float range, found 1e+39"},
        {"NumberBeyondDouble", "{\"t\":1e400}\n",
         "1: not valid JSON: a number is malformed or beyond the range of 64-bit numbers"},
        {"TimeNotNumber", "{\"t\":\"soon\"}\n",
         "1: \"t\" must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), found the string "
         "\"soon\""},
        {"SevenBodies", "{\"bodies\":[{},{},{},{},{},{},{}]}\n",
         "1: \"bodies\" must hold at most 6 entries, found 7"},
        {"BodiesNotArray", "{\"bodies\":{}}\n",
         "1: \"bodies\" must be an array of body objects, found an object"},
        {"BodyNotObject", "{\"bodies\":[null]}\n", "1: body 0: must be an object, found null"},
        {"TrackedWithoutJoints", "{\"bodies\":[{\"id\":5}]}\n",
         "1: body 0: \"joints\" is required for a tracked body"},
        {"TrackedWithoutOrientations", "{\"bodies\":[{\"joints\":" + jointsJson() + "}]}\n",
         "1: body 0: \"orientations\" is required for a tracked body"},
        {"TrackedNotBoolean", "{\"bodies\":[{\"tracked\":1}]}\n",
         "1: body 0: \"tracked\" must be true or false, found 1"},
        {"NegativeId", "{\"bodies\":[{\"tracked\":false,\"id\":-1}]}\n",
         "1: body 0: \"id\" must be an integer from 0 to 18446744073709551615, found -1"},
        {"FractionalId", "{\"bodies\":[{\"tracked\":false,\"id\":1.5}]}\n",
         "1: body 0: \"id\" must be an integer from 0 to 18446744073709551615, found 1.5"},
        {"IdBeyond64Bits", "{\"bodies\":[{\"tracked\":false,\"id\":18446744073709551616}]}\n",
         "1: not valid JSON: a number is malformed or beyond the range of 64-bit numbers"},
        {"HandStateNotInteger", "{\"bodies\":[{\"tracked\":false,\"handLeft\":\"open\"}]}\n",
         "1: body 0: \"handLeft\" must be a 32-bit integer, found the string \"open\""},
        {"UnknownFrameFailure", "{\"fail\":[\"floor\"]}\n",
         "1: \"fail\"[0] must be one of \"floorClipPlane\", \"bodyData\", found \"floor\""},
        {"UnknownBodyFailure",
         "{\"bodies\":[{\"tracked\":false,\"fail\":[\"joints\",\"hands\"]}]}\n",
         "1: body 0: \"fail\"[1] must be one of \"isTracked\", \"trackingId\", \"joints\", "
         "\"orientations\", "
         "\"handLeft\", \"handRight\", found \"hands\""},
        {"FailureNotString", "{\"bodies\":[{\"tracked\":false,\"fail\":[3]}]}\n",
         "1: body 0: \"fail\"[0] must be a string, found 3"},
        {"FailNotArray", "{\"fail\":\"bodyData\"}\n",
         "1: \"fail\" must be an array of strings, found the string \"bodyData\""},
        {"FrameNotObject", "[1,2]\n", "1: a frame must be a JSON object, found an array"},
        {"InvalidUtf8", good + "\n{\"fail\":[\"\xff\"]}\n", "3: not valid UTF-8"},
        {"ControlCharacterInKeyIsEscaped", "{\"a\\nb\":0}\n", "1: unknown key \"a\\u000ab\""},
        // Long strings are quoted by their first 40 bytes (whole characters) and their length.
        {"LongStringIsAnExcerpt", "{\"t\":\"" + std::string(1 << 20, 's') + "\"}\n",
         "1: \"t\" must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), found the string "
         "\"" +
             std::string(40, 's') + "\"... (1048576 bytes)"},
        {"LongFailureIsAnExcerpt", "{\"fail\":[\"x" + utf8Run(50) + "\"]}\n",
         "1: \"fail\"[0] must be one of \"floorClipPlane\", \"bodyData\", found \"x" + utf8Run(19) +
             "\"... (101 bytes)"},
        {"LongKeyIsAnExcerpt", "{\"" + std::string(65, 'k') + "\":0}\n",
         "1: unknown key \"" + std::string(40, 'k') + "\"... (65 bytes)"},
        {"KeyOf64BytesIsWhole", "{\"" + std::string(64, 'k') + "\":0}\n",
         "1: unknown key \"" + std::string(64, 'k') + "\""},
    };
}

// Joins the simulator fixture, which supplies load and writeFile, with a table entry as the test
// parameter.
class LoaderErrors : public SimTest, public ::testing::WithParamInterface<BadRecording> {};

// Besides the message, this checks that a load takes effect as a whole or not at all: a fault
// found late in the file must not leave the earlier recording replaced.
TEST_P(LoaderErrors, RejectsWithOneLineAndKeepsThePreviousRecording) {
    const BadRecording& bad = GetParam();
    // Three frames with ids 1, 2 and 3 serve as the marker that is looked for after the failed
    // load.
    load(framesJson(3), "previous.jsonl");
    // The file is named after the case, and the path returned here is also the start of the
    // expected error line.
    std::string path = writeFile(std::string(bad.name) + ".jsonl", bad.text);

    ::testing::internal::CaptureStderr();
    // Capturing spans this one call, so output from the earlier load or the later session cannot
    // mix with the line under test.
    int result = quorvelSimLoad(path.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(result, 0);
    std::string expected = path + ":" + bad.line;
    if (bad.prefixOnly) {
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // prefix test.
        EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
        // The first newline has to be the last character, so a second line of output fails. Empty
        // output would pass this check alone, since npos equals size() - 1 when the size is 0; the
        // prefix check above is what catches it.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
        // The exact comparison also covers the count of lines, because the expected text contains
        // a single newline at its end.
        EXPECT_EQ(err, expected + "\n");
    }

    // The session is opened after the failed load on purpose: a run keeps what was loaded when its
    // reader was opened, so an earlier session would play the old frames whatever the load did.
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderErrors, ::testing::ValuesIn(badRecordings()),
                         [](const ::testing::TestParamInfo<BadRecording>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and requires them to be unique, so a new table entry needs a name
                             // that follows both rules. The name is used for the recording's file
                             // as well.
                             return std::string(info.param.name);
                         });

// simdjson's DOM stops counting an array's entries at 16777215.
TEST_F(SimTest, BodiesBeyondTheParsersCountAreCountedInFull) {
    // For N entries the text needs N digits and N - 1 commas, 2 * N - 1 characters. With N =
    // 16777216 that is 33554431, and N is one more than the parser's own count can reach.
    std::string bodies(2 * 16777216 - 1, ',');
    // Even positions become zeros and odd ones stay commas, giving "0,0,...,0" without a trailing
    // comma. The entries are not bodies either, yet the expected error is the one about the count.
    for (std::size_t k = 0; k < bodies.size(); k += 2) bodies[k] = '0';
    const std::string path = writeFile("many.jsonl", "{\"bodies\":[" + bodies + "]}\n");
    bodies.clear();
    // clear() keeps the capacity, so this asks for the roughly 32 MiB to be given back before the
    // loader reads the same text from the file.
    bodies.shrink_to_fit();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(quorvelSimLoad(path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              path + ":1: \"bodies\" must hold at most 6 entries, found 16777216\n");
    // The file is about 32 MiB, so it is deleted here rather than left in the temporary directory.
    std::remove(path.c_str());
}

// The error has the path but no line number, since the failure comes before any line is read. As
// with a faulty recording, the two frames loaded first must still play.
TEST_F(SimTest, UnreadableRecordingNamesTheFileAndKeepsThePreviousOne) {
    load(framesJson(2));
    std::string path = ::testing::TempDir() + "no-such-recording.jsonl";
    ::testing::internal::CaptureStderr();
    EXPECT_NE(quorvelSimLoad(path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              path + ": cannot read the recording (No such file or directory)\n");
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2}));
}

}  // namespace
}  // namespace simtest
