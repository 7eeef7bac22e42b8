// The host's pure pieces: compacting documents, counting bodies, NTU conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "document_pipeline.h"
#include "json_compact.h"
#include "library_basis.h"
#include "ntu_fixture.h"
#include "ntu_import.h"

using namespace quorvel::host;

TEST(JsonCompact, RemovesWhitespaceOutsideStringsOnly) {
    // The third case is the hard one: the escaped quote must not end the string, while the escaped
    // backslash before the last quote must not escape that quote. If either is misread, the blanks
    // after it are dropped or kept wrongly. The fourth shows that numbers keep their sign and
    // final zeros.
    const struct {
        const char* text;
        const char* compact;
    } cases[] = {
        {"{\n\"a\": 1,\n\t\"b\": [1, 2]\n}\n", "{\"a\":1,\"b\":[1,2]}"},
        {"{\"state\": \"Not Tracked\"}", "{\"state\":\"Not Tracked\"}"},
        {"{\"s\": \"a \\\" b\\\\\", \"t\": \" \"}", "{\"s\":\"a \\\" b\\\\\",\"t\":\" \"}"},
        {"{\"x\": -0.000, \"y\": 1.500}", "{\"x\":-0.000,\"y\":1.500}"},
        {" \r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compactJson(c.text), c.compact) << c.text;
}

// The count is taken from the document's text by its "id" keys, so an empty list gives 0 and a
// negative id counts like any other.
TEST(CountBodies, CountsIdKeys) {
    EXPECT_EQ(countBodies("{\"bodies\": [\n]\n}"), 0);
    EXPECT_EQ(countBodies("{\"bodies\": [{\"id\": 1},{\"id\": -2}]}"), 2);
}

namespace {

// Converts a skeleton that must be accepted and returns one parsed value per line of the
// recording, that is, per frame. Without a floor argument the converter works the floor out from
// the feet.
std::vector<nlohmann::json> convert(const std::string& skeleton,
                                    const std::optional<FloorPlane>& floor = std::nullopt) {
    std::istringstream in(skeleton);
    std::string recording, error;
    EXPECT_TRUE(convertNtuSkeleton(in, "s.skeleton", floor, recording, error)) << error;
    std::vector<nlohmann::json> frames;
    std::istringstream lines(recording);
    for (std::string line; std::getline(lines, line);)
        frames.push_back(nlohmann::json::parse(line));
    return frames;
}

// The counterpart for input that must be refused. The recording has to stay empty even if good
// frames came before the bad line, so a caller cannot write out half a conversion.
std::string conversionError(const std::string& skeleton) {
    std::istringstream in(skeleton);
    std::string recording, error;
    EXPECT_FALSE(convertNtuSkeleton(in, "s.skeleton", std::nullopt, recording, error));
    EXPECT_TRUE(recording.empty());
    return error;
}

// JSON numbers are read as doubles; narrowing gives the original float back when the text carries
// enough digits.
float asFloat(const nlohmann::json& value) { return static_cast<float>(value.get<double>()); }

// The float that the fixture's 7-digit text reads back as.
float asWrittenInFile(float value) {
    // Seven digits do not identify every float, so the original value may differ slightly from
    // what the converter read. Sending the expected value through the same text makes an exact
    // comparison possible.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return std::strtof(text, nullptr);
}

}  // namespace

TEST(NtuImport, CarriesEveryValueOverWithQuaternionsReordered) {
    NtuBody second;
    // The largest unsigned 64-bit value, which neither a signed integer nor a double can hold
    // exactly.
    second.id = 18446744073709551615ull;
    second.handLeft = 4;
    second.handRight = 1;
    second.footY = -0.95f;
    // The middle frame has no body and must still yield a line, or the later frames would move up.
    const auto frames = convert(ntuSkeleton({{NtuBody{}}, {}, {NtuBody{}, second}}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1]["bodies"].size(), 0u);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Frames carry no time of their own here; it is expected as the frame index times 33.333,
        // so 0, 33.333 and 66.666.
        EXPECT_NEAR(frames[f]["t"].get<double>(), 33.333 * static_cast<double>(f), 1e-9);
        // Level with the lowest foot of the whole file: the second body of the last frame.
        EXPECT_EQ(frames[f]["floorClipPlane"], nlohmann::json::parse("[0,1,0,0.949999988]"));
    }
    const auto& body = frames[2]["bodies"][1];
    EXPECT_EQ(body["id"].get<std::uint64_t>(), second.id);
    EXPECT_EQ(body["handLeft"], 4);
    EXPECT_EQ(body["handRight"], 1);
    EXPECT_EQ(frames[0]["bodies"][0]["id"].get<std::uint64_t>(), 72057594037931101ull);
    ASSERT_EQ(body["joints"].size(), 25u);
    ASSERT_EQ(body["orientations"].size(), 25u);
    for (int k = 0; k < 25; ++k) {
        // Joints 15 and 19 are the feet, whose height and state the fixture takes from the body
        // rather than from the general formulas.
        const bool foot = k == 15 || k == 19;
        const auto& joint = body["joints"][k];
        // The file's text has 7 digits; what the float reads from it must come back exactly.
        EXPECT_EQ(asFloat(joint[0]), asWrittenInFile(ntuX(2, 1, k)));
        EXPECT_NEAR(asFloat(joint[1]), foot ? -0.95f : ntuY(2, 1, k), 1e-6f);
        EXPECT_NEAR(asFloat(joint[2]), ntuZ(2, 1, k), 1e-6f);
        EXPECT_EQ(joint[3], foot ? 2 : ntuState(k));
        // Expected in the order x, y, z, w, while the skeleton file puts w first.
        const auto& q = body["orientations"][k];
        EXPECT_NEAR(asFloat(q[0]), ntuQx(k), 1e-6f) << k;
        EXPECT_NEAR(asFloat(q[1]), ntuQy(k), 1e-6f) << k;
        EXPECT_NEAR(asFloat(q[2]), ntuQz(k), 1e-6f) << k;
        EXPECT_NEAR(asFloat(q[3]), ntuW(k), 1e-6f) << k;
    }
}

TEST(NtuImport, FloorFromOptionOrFromTrackedFeetOnly) {
    // These feet are far lower than those of the other body but have state 0, so they must not
    // count: the floor stays at 0.9 and does not drop to 3.
    NtuBody untrackedLow;
    untrackedLow.footY = -3.0f;
    untrackedLow.footState = 0;
    EXPECT_EQ(convert(ntuSkeleton({{NtuBody{}, untrackedLow}}))[0]["floorClipPlane"],
              nlohmann::json::parse("[0,1,0,0.899999976]"));
    // A given plane wins over the feet and is carried over as it is. It is not brought to unit
    // length, although 0.1, 0.9, -0.2 is not a unit normal.
    EXPECT_EQ(convert(ntuSkeleton({{NtuBody{}}}),
                      FloorPlane{0.1f, 0.9f, -0.2f, 1.25f})[0]["floorClipPlane"],
              nlohmann::json::parse("[0.100000001,0.899999976,-0.200000003,1.25]"));
    // No body at all: the runtime's "no floor".
    EXPECT_EQ(convert("1\n0\n")[0]["floorClipPlane"], nlohmann::json::parse("[0,0,0,0]"));
}

TEST(NtuImport, ExactNumbersSurviveTheRoundTrip) {
    std::string text = ntuSkeleton({{NtuBody{}}});
    // Joint 0 of the only body is line 5; give it awkward values.
    const auto lineStart = [&](int line) {
        std::size_t at = 0;
        for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    const auto start = lineStart(5);
    // Values 1 to 3 are the position, the eighth is the quaternion's w, the ninth to eleventh are
    // its x, y and z, and the last is the state. So -0, 1e-45, 0.333333343 must come out first and
    // the 1 before them last. The fourth to seventh values are not checked.
    text.replace(start, text.find('\n', start) - start,
                 "-0 0.1 3.4028235e38 1 2 3 4 1 -0 1e-45 0.333333343 1");
    const auto frames = convert(text);
    const auto& body = frames[0]["bodies"][0];
    // Minus zero compares equal to zero, so only the sign bit can tell whether the sign was lost.
    EXPECT_TRUE(std::signbit(body["joints"][0][0].get<double>()));
    EXPECT_EQ(asFloat(body["joints"][0][1]), 0.1f);
    // The largest finite float; the 1e-45 below reads as the smallest one above zero. Both ends of
    // the range have to survive the text.
    EXPECT_EQ(asFloat(body["joints"][0][2]), 3.4028235e38f);
    EXPECT_TRUE(std::signbit(body["orientations"][0][0].get<double>()));
    EXPECT_EQ(asFloat(body["orientations"][0][1]), 1e-45f);
    EXPECT_EQ(asFloat(body["orientations"][0][2]), 0.333333343f);
    EXPECT_EQ(asFloat(body["orientations"][0][3]), 1.0f);
}

TEST(NtuImport, MalformedInputNamesFileAndLine) {
    const std::string good = ntuSkeleton({{NtuBody{}, NtuBody{}}});
    // Replaces the text of one line and keeps its newline, so the numbers of the lines behind it
    // do not move.
    const auto withLine = [&](int line, const std::string& replacement) {
        std::string text = good;
        std::size_t at = 0;
        for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
        text.replace(at, text.find('\n', at) - at, replacement);
        return text;
    };
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"x\n", "s.skeleton:1: the first line must hold the frame count"},
        {"", "s.skeleton:1: unexpected end of file, expected the frame count"},
        {"2\n0\n", "s.skeleton:3: unexpected end of file, expected the body count of frame 1"},
        {"1\n7\n", "s.skeleton:2: frame 0 has 7 bodies, a recording holds at most 6"},
        {withLine(3, "1 2 3"),
         "s.skeleton:3: frame 0, body 0: the body line must hold 10 values, found 3"},
        {withLine(30, "-5 0 1 2 1 3 0 0 0 2"), "s.skeleton:30: frame 0, body 1: bad bodyID '-5'"},
        {withLine(4, "24"), "s.skeleton:4: frame 0, body 0: expected 25 joints, found 24"},
        {withLine(9, "1 2 3 4 5 6 7 8 9 10 11"),
         "s.skeleton:9: frame 0, body 0, joint 4: a joint line must hold 12 values, found 11"},
        {withLine(40, "1 2 3 4 5 6 7 8 9 1O 11 2"),
         "s.skeleton:40: frame 0, body 1, joint 8: bad number '1O'"},
        {good.substr(0, good.size() - 20),
         "s.skeleton:56: frame 0, body 1, joint 24: a joint line must hold 12 values"},
        {good + "1\n", "s.skeleton:57: more data after the 1 frames the file announces"},
    };
    for (const auto& c : cases) {
        const std::string error = conversionError(c.text);
        // Only the beginning is compared, because the case cut off in its last line does not spell
        // out how many values were found.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
    // Trailing blank lines are harmless.
    EXPECT_EQ(convert(good + "\n\n").size(), 1u);
}

TEST(NtuImport, FloorOption) {
    std::string error;
    EXPECT_EQ(parseFloorPlane("0,1,0,0.9", error), (FloorPlane{0.0f, 1.0f, 0.0f, 0.9f}));
    // Blanks around a number and exponents are accepted.
    EXPECT_EQ(parseFloorPlane("-0.5, 1,0 ,2e-1", error), (FloorPlane{-0.5f, 1.0f, 0.0f, 0.2f}));
    // Empty, too few, too many, a gap, no numbers, and "nan", which number parsers commonly accept
    // and which therefore has to be refused separately.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "1,,3,4", "a,b,c,d", "1,2,3,nan"}) {
        EXPECT_FALSE(parseFloorPlane(bad, error)) << bad;
        EXPECT_NE(error.find("four numbers x,y,z,w"), std::string::npos);
    }
}

// The basis line among the library's lines: its values kept as it printed them, the last of a
// chunk winning (a new run sets it again), a basis that is not a number (a floor plane of zeros
// in world space) or a line that only looks like one leaving the last good basis.
TEST(LibraryBasis, KeepsTheLatestBasisLineAndNothingElse) {
    using quorvel::host::libraryBasisJson;
    using quorvel::host::noteLibraryLines;
    // The latest basis is shared by the whole process and may have been set before this test. The
    // version is therefore read first and later compared relative to that value, not to zero.
    std::uint64_t before = 0, after = 0;
    libraryBasisJson(before);
    noteLibraryLines(
        "Sensor opened with these settings- Mirror: 'True', T Pose Start: 'False', "
        "World space: 'False'\n");
    libraryBasisJson(after);
    EXPECT_EQ(after, before);

    noteLibraryLines(
        "Sensor opened with these settings- Mirror: 'True'\n"
        "Root bone XZ basis set (meters) - X: 0.123456, Z: -1.500000\n");
    // The digits appear exactly as printed, final zeros included, so the text is passed on and not
    // formatted again from a number.
    EXPECT_EQ(libraryBasisJson(after), "{\"x\":0.123456,\"z\":-1.500000}");
    EXPECT_EQ(after, before + 1);

    noteLibraryLines(
        "Root bone XZ basis set (meters) - X: 1.000000, Z: 2.000000\n"
        "Root bone XZ basis set (meters) - X: -0.250000, Z: 3.750000\n");
    EXPECT_EQ(libraryBasisJson(after), "{\"x\":-0.250000,\"z\":3.750000}");

    for (const char* notABasis : {"Root bone XZ basis set (meters) - X: 0.100000, Z: -nan\n",
                                  "Root bone XZ basis set (meters) - X: nan, Z: nan\n",
                                  "Root bone XZ basis set (meters) - X: 0.100000\n"}) {
        // A refused line must leave the version alone as well as the basis, or a caller that
        // watches the version would take the old basis for a new one.
        const std::uint64_t version = after;
        EXPECT_EQ(libraryBasisJson(after), "{\"x\":-0.250000,\"z\":3.750000}") << notABasis;
        noteLibraryLines(notABasis);
        EXPECT_EQ(libraryBasisJson(after), "{\"x\":-0.250000,\"z\":3.750000}") << notABasis;
        EXPECT_EQ(after, version) << notABasis;
    }
}
