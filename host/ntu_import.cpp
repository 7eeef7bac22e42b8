/*
 * Turns the text of a skeleton file into recording lines in two passes over the data.
 * SkeletonParser first reads the whole stream into frames of BodyRecord, pulling tokenised lines
 * from LineReader and throwing Failure at the first line that does not fit. Only then are the
 * floor plane chosen and the frames written out, because the default floor depends on the feet of
 * all frames. convertNtuSkeleton turns a Failure into its error text, so callers see a bool and a
 * message. parseFloorPlane is separate and shares only the token and number helpers.
 */
#include "ntu_import.h"

#include "recording_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace quorvel::host {

namespace {

constexpr int jointCount = 25;
constexpr int maxBodies = 6;
// Indices of the two foot joints in a body's arrays, which follow the order of the file's joint
// lines.
constexpr int footLeft = 15;
constexpr int footRight = 19;

// The tokens are views into the text behind line, so they die with it or when it is overwritten.
// Counting '\r' as a blank lets files with CRLF line ends through: "3\r" gives the single token
// "3".
std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        auto end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// The whole token must be used up: from_chars reads 12 from "12x" but stops before the x, so the
// result is false. A value too large for Number fails as well. The texts "nan" and "inf" do parse
// as floats, which is why the floor code tests isfinite.
template <typename Number>
bool parseNumber(std::string_view token, Number& value) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // from_chars accepts no leading plus sign, so it is skipped here for integers; the first !=
    // last test keeps an empty token from being read.
    if constexpr (std::is_integral_v<Number>) {
        if (first != last && *first == '+') ++first;
    }
    const auto [end, problem] = std::from_chars(first, last, value);
    return problem == std::errc() && end == last;
}

// One body as the file gives it, not to be confused with sim::BodyRecord, into which
// writeRecording copies it. The states and hand values stay plain integers until then.
struct BodyRecord {
    std::uint64_t id = 0;
    std::int32_t handLeft = 0;
    std::int32_t handRight = 0;
    std::array<std::array<float, 3>, jointCount> positions{};
    std::array<std::int32_t, jointCount> states{};
    std::array<std::array<float, 4>, jointCount> orientations{};  // x, y, z, w
};

// Each next() overwrites line_, which invalidates the tokens of the line before. The name is kept
// by reference and must outlive the reader.
class LineReader {
public:
    LineReader(std::istream& in, const std::string& name) : in_(in), name_(name) {}

    // The next line split into tokens; false at the end of the file.
    bool next(std::vector<std::string_view>& tokens) {
        if (!std::getline(in_, line_)) return false;
        ++number_;
        tokens = splitTokens(line_);
        return true;
    }
    std::string where() const { return name_ + ":" + std::to_string(number_) + ": "; }
    std::string whereNext() const { return name_ + ":" + std::to_string(number_ + 1) + ": "; }

private:
    std::istream& in_;
    const std::string& name_;
    std::string line_;
    int number_ = 0;
};

struct Failure {
    std::string message;
};

// A recursive descent through file, frames and bodies. All levels share tokens_, so a reference
// returned by line() shows the new content as soon as line() is called again; each method finishes
// with one line before asking for the next.
class SkeletonParser {
public:
    SkeletonParser(std::istream& in, const std::string& name) : reader_(in, name) {}

    std::vector<std::vector<BodyRecord>> parse() {
        const auto& header = line("the frame count");
        std::int64_t frameCount = 0;
        if (header.size() != 1 || !parseNumber(header[0], frameCount) || frameCount < 0) {
            fail("the first line must hold the frame count");
        }
        std::vector<std::vector<BodyRecord>> frames;
        // The vector grows as frames are read instead of being sized from the announced count, so
        // a count larger than the file ends in the "unexpected end of file" failure, not in a huge
        // allocation.
        for (std::int64_t f = 0; f < frameCount; ++f) frames.push_back(parseFrame(f, frameCount));
        // Blank lines are tolerated only here, after the last frame. Elsewhere they split into
        // zero tokens and fail the size checks.
        while (reader_.next(tokens_)) {
            if (!tokens_.empty()) {
                fail("more data after the " + std::to_string(frameCount) +
                     " frames the file announces");
            }
        }
        return frames;
    }

private:
    std::vector<BodyRecord> parseFrame(std::int64_t f, std::int64_t frameCount) {
        const std::string frameName = "frame " + std::to_string(f);
        const auto& countLine = line("the body count of " + frameName + " (the file announces " +
                                     std::to_string(frameCount) + " frames)");
        int bodyCount = 0;
        if (countLine.size() != 1 || !parseNumber(countLine[0], bodyCount) || bodyCount < 0) {
            fail(frameName + ": expected the body count");
        }
        // Besides the recording's limit, this check keeps the count small enough for the 8-bit
        // bodyCount in writeRecording. A count of 0 is valid and gives a frame without bodies.
        if (bodyCount > maxBodies) {
            fail(frameName + " has " + std::to_string(bodyCount) +
                 " bodies, a recording holds at most " + std::to_string(maxBodies));
        }
        std::vector<BodyRecord> bodies;
        for (int b = 0; b < bodyCount; ++b) {
            bodies.push_back(parseBody(frameName + ", body " + std::to_string(b)));
        }
        return bodies;
    }

    BodyRecord parseBody(const std::string& bodyName) {
        BodyRecord body;
        const auto& info = line("the body line of " + bodyName);
        if (info.size() != 10) {
            fail(bodyName + ": the body line must hold 10 values, found " +
                 std::to_string(info.size()));
        }
        // Sinks for values that must be well-formed numbers but are not kept.
        std::int32_t integer = 0;
        float real = 0.0f;
        if (!parseNumber(info[0], body.id))
            fail(bodyName + ": bad bodyID '" + std::string(info[0]) + "'");
        // Maps positions in the body line to their targets. Index 0, the 64-bit ID, and the floats
        // at 7 and 8 are parsed apart from this table because their types differ.
        const struct {
            int index;
            const char* field;
            std::int32_t* target;
        } integers[] = {
            {1, "clippedEdges", &integer},          {2, "handLeftConfidence", &integer},
            {3, "handLeftState", &body.handLeft},   {4, "handRightConfidence", &integer},
            {5, "handRightState", &body.handRight}, {6, "isRestricted", &integer},
            {9, "trackingState", &integer}};
        for (const auto& field : integers) {
            if (!parseNumber(info[field.index], *field.target)) {
                fail(bodyName + ": bad " + field.field + " '" + std::string(info[field.index]) +
                     "'");
            }
        }
        for (int index : {7, 8}) {
            if (!parseNumber(info[index], real)) {
                fail(bodyName + ": bad " + (index == 7 ? "leanX" : "leanY") + " '" +
                     std::string(info[index]) + "'");
            }
        }

        // This call replaces the tokens that info refers to, so the body line must not be used
        // from here on.
        const auto& countLine = line("the joint count of " + bodyName);
        int joints = 0;
        if (countLine.size() != 1 || !parseNumber(countLine[0], joints)) {
            fail(bodyName + ": expected the joint count");
        }
        if (joints != jointCount) {
            fail(bodyName + ": expected 25 joints, found " + std::to_string(joints));
        }
        for (int k = 0; k < jointCount; ++k) {
            const std::string jointName = bodyName + ", joint " + std::to_string(k);
            const auto& values = line("the line of " + jointName);
            if (values.size() != 12) {
                fail(jointName + ": a joint line must hold 12 values, found " +
                     std::to_string(values.size()));
            }
            // Tokens 0 to 2 are the position and 7 to 10 the orientation; 3 to 6 are checked as
            // numbers and then dropped. Token 11 is an integer and is parsed separately below.
            float numbers[11];
            for (int i = 0; i < 11; ++i) {
                if (!parseNumber(values[i], numbers[i])) {
                    fail(jointName + ": bad number '" + std::string(values[i]) + "'");
                }
            }
            if (!parseNumber(values[11], body.states[k])) {
                fail(jointName + ": bad trackingState '" + std::string(values[11]) + "'");
            }
            body.positions[k] = {numbers[0], numbers[1], numbers[2]};
            // The file gives w, x, y, z; recordings hold x, y, z, w.
            body.orientations[k] = {numbers[8], numbers[9], numbers[10], numbers[7]};
        }
        return body;
    }

    const std::vector<std::string_view>& line(const std::string& expected) {
        if (!reader_.next(tokens_)) {
            // fail() would name the last line that was read, so the end of the file needs its own
            // throw with whereNext().
            throw Failure{reader_.whereNext() + "unexpected end of file, expected " + expected};
        }
        return tokens_;
    }

    // Blames the line read most recently, so a check must run before the next line is fetched.
    [[noreturn]] void fail(const std::string& what) { throw Failure{reader_.where() + what}; }

    LineReader reader_;
    std::vector<std::string_view> tokens_;
};

// Through the recording format's own writer: frame f at the default spacing.
std::string writeRecording(const std::vector<std::vector<BodyRecord>>& frames,
                           const FloorPlane& floor) {
    std::string out;
    // Cleared and refilled for each frame, which keeps its capacity.
    std::vector<sim::BodyRecord> slots;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        sim::FrameRecord frame;
        frame.t = sim::defaultFrameTimeMs(f);
        frame.floorClipPlane = Vector4{floor[0], floor[1], floor[2], floor[3]};
        frame.bodyCount = static_cast<std::uint8_t>(frames[f].size());
        slots.clear();
        for (const BodyRecord& body : frames[f]) {
            // Starting from an untracked body gives the fields the file does not supply the values
            // that function sets; those known from the file are overwritten below.
            sim::BodyRecord slot = sim::untrackedBody();
            slot.tracked = true;
            slot.trackingId = body.id;
            slot.handLeft = static_cast<HandState>(body.handLeft);
            slot.handRight = static_cast<HandState>(body.handRight);
            for (int k = 0; k < jointCount; ++k) {
                slot.joints[k].Position = CameraSpacePoint{
                    body.positions[k][0], body.positions[k][1], body.positions[k][2]};
                slot.joints[k].TrackingState = static_cast<TrackingState>(body.states[k]);
                const auto& q = body.orientations[k];
                slot.orientations[k].Orientation = Vector4{q[0], q[1], q[2], q[3]};
            }
            slots.push_back(slot);
        }
        sim::appendFrameLine(out, frame, slots.data(), true);
    }
    return out;
}

// Level with the lowest tracked foot (a foot the sensor did not track has no position worth
// the name); all zeros, the runtime's "no floor", when the file has none.
FloorPlane floorBelowFeet(const std::vector<std::vector<BodyRecord>>& frames) {
    float lowest = std::numeric_limits<float>::infinity();
    for (const auto& bodies : frames) {
        for (const BodyRecord& body : bodies) {
            for (const int foot : {footLeft, footRight}) {
                const float y = body.positions[foot][1];
                // State 0 marks a joint that was not tracked. The isfinite test keeps a negative
                // infinity from becoming the lowest height.
                if (body.states[foot] != 0 && std::isfinite(y) && y < lowest) lowest = y;
            }
        }
    }
    if (std::isinf(lowest)) return {0.0f, 0.0f, 0.0f, 0.0f};
    // With the lowest foot at y = -0.9 the plane is (0, 1, 0, 0.9), so y + 0.9 is the height above
    // the floor and comes to 0 at that foot.
    return {0.0f, 1.0f, 0.0f, -lowest};
}

}  // namespace

bool convertNtuSkeleton(std::istream& in, const std::string& name,
                        const std::optional<FloorPlane>& floor, std::string& recording,
                        std::string& error) {
    // Parsing finishes before recording is assigned, so a Failure leaves the caller's string as it
    // was. Other exceptions pass through.
    try {
        const auto frames = SkeletonParser(in, name).parse();
        recording = writeRecording(frames, floor ? *floor : floorBelowFeet(frames));
        return true;
    } catch (const Failure& failure) {
        error = failure.message;
        return false;
    }
}

std::optional<FloorPlane> parseFloorPlane(const std::string& text, std::string& error) {
    FloorPlane plane{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const auto comma = text.find(',', at);
        const bool last = i == 3;
        // A comma must follow the first three numbers and must not follow the fourth. "0,1,0"
        // fails at i = 2, where the comma is missing, and "0,1,0,1,2" at i = 3, where there is one
        // too many.
        if (last != (comma == std::string::npos)) {
            error = "the floor plane must be four numbers x,y,z,w, got '" + text + "'";
            return std::nullopt;
        }
        const std::string_view part =
            std::string_view(text).substr(at, last ? std::string::npos : comma - at);
        // Takes the blanks off a single number, so "0, 1, 0, 1" is accepted. A part with no token
        // or several goes to parseNumber whole and fails there.
        if (!parseNumber(splitTokens(part).size() == 1 ? splitTokens(part)[0] : part, plane[i]) ||
            !std::isfinite(plane[i])) {
            error = "the floor plane must be four numbers x,y,z,w, got '" + text + "'";
            return std::nullopt;
        }
        // After the last number comma is npos and the sum wraps to 0, but the loop ends before at
        // is used again.
        at = comma + 1;
    }
    return plane;
}

}  // namespace quorvel::host
