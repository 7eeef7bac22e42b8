// What a valid recording delivers: defaults, special numbers, ids, states and failures.
#include "sim_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace simtest {
namespace {

// One acquired frame and its six bodies, released at the end of the scope.
struct HeldFrame {
    // Both start as null so that the destructor releases only what was really handed out.
    IBodyFrame* frame = nullptr;
    IBody* bodies[BODY_COUNT] = {};
    // Uses EXPECT because googletest's ASSERT macros return from the function and cannot be used
    // in a constructor. The result of the body call is not checked here, so a test that cares
    // about it must make the call itself.
    explicit HeldFrame(IBodyFrameReader* reader) {
        EXPECT_EQ(reader->AcquireLatestFrame(&frame), S_OK);
        if (frame) frame->GetAndRefreshBodyData(BODY_COUNT, bodies);
    }
    // In stepped pacing the next frame comes only after this one is released, so a test that wants
    // another must end this object's scope first.
    ~HeldFrame() {
        for (IBody* body : bodies) {
            if (body) body->Release();
        }
        if (frame) frame->Release();
    }
    // Expects success, so tests of failing calls go to the body directly. The slot must hold a
    // body.
    std::array<Joint, 25> joints(int slot) {
        std::array<Joint, 25> out{};
        EXPECT_EQ(bodies[slot]->GetJoints(25, out.data()), S_OK);
        return out;
    }
    std::array<JointOrientation, 25> orientations(int slot) {
        std::array<JointOrientation, 25> out{};
        EXPECT_EQ(bodies[slot]->GetJointOrientations(25, out.data()), S_OK);
        return out;
    }
};

using LoaderAccepts = SimTest;

TEST_F(LoaderAccepts, EmptyFrameTakesEveryDefault) {
    load("{}\n");
    Session session;
    HeldFrame held(session.reader);
    // Starts at 1 throughout, so a getter that returned S_OK without writing would be noticed. The
    // 7s and Lasso values below serve the same end.
    Vector4 plane{1, 1, 1, 1};
    EXPECT_EQ(held.frame->get_FloorClipPlane(&plane), S_OK);
    EXPECT_EQ(plane.x, 0.0f);
    EXPECT_EQ(plane.y, 0.0f);
    EXPECT_EQ(plane.z, 0.0f);
    EXPECT_EQ(plane.w, 0.0f);
    for (int slot = 0; slot < 6; ++slot) {
        // A frame that lists no bodies still hands out six objects. The assertion stops the test
        // before a null one is used.
        ASSERT_NE(held.bodies[slot], nullptr);
        BOOLEAN tracked = 7;
        UINT64 id = 7;
        HandState left = HandState_Lasso, right = HandState_Lasso;
        EXPECT_EQ(held.bodies[slot]->get_IsTracked(&tracked), S_OK);
        EXPECT_EQ(held.bodies[slot]->get_TrackingId(&id), S_OK);
        EXPECT_EQ(held.bodies[slot]->get_HandLeftState(&left), S_OK);
        EXPECT_EQ(held.bodies[slot]->get_HandRightState(&right), S_OK);
        EXPECT_EQ(tracked, 0);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(left, HandState_Unknown);
        EXPECT_EQ(right, HandState_Unknown);
        auto joints = held.joints(slot);
        for (int k = 0; k < 25; ++k) {
            // Even a joint that was never given carries its own index as its type.
            EXPECT_EQ(joints[k].JointType, k);
            EXPECT_EQ(joints[k].TrackingState, TrackingState_NotTracked);
        }
    }
}

TEST_F(LoaderAccepts, BodyDefaultsAndUntrackedBodiesWithoutJoints) {
    // The first body leaves out tracked, id and both hands, and a listed body counts as tracked by
    // default. The second is explicitly untracked and may therefore omit joints and orientations.
    load("{\"bodies\":[{\"joints\":" + jointsJson() + ",\"orientations\":" + orientationsJson() +
         "},{\"tracked\":false,\"id\":9}]}\n");
    Session session;
    HeldFrame held(session.reader);
    BOOLEAN tracked = 0;
    UINT64 id = 1;
    HandState hand = HandState_Lasso;
    EXPECT_EQ(held.bodies[0]->get_IsTracked(&tracked), S_OK);
    EXPECT_EQ(tracked, 1);
    EXPECT_EQ(held.bodies[0]->get_TrackingId(&id), S_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(held.bodies[0]->get_HandLeftState(&hand), S_OK);
    EXPECT_EQ(hand, HandState_Unknown);
    auto joints = held.joints(0);
    for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(joints[k].JointType, k);
        // The tolerant comparison is needed because 0.01f * k is rounded twice, while the loaded
        // value is rounded once from its decimal text.
        EXPECT_FLOAT_EQ(joints[k].Position.X, 0.01f * k);
        EXPECT_EQ(joints[k].TrackingState, TrackingState_Tracked);
    }
    auto orientations = held.orientations(0);
    // The last joint is checked because it shows that the whole array was filled.
    EXPECT_EQ(orientations[24].JointType, 24);
    EXPECT_EQ(orientations[24].Orientation.w, 1.0f);
    // The variables still hold 1 and 0 from the first body, so the expected 0 and 9 prove that
    // both are written again.
    EXPECT_EQ(held.bodies[1]->get_IsTracked(&tracked), S_OK);
    EXPECT_EQ(tracked, 0);
    EXPECT_EQ(held.bodies[1]->get_TrackingId(&id), S_OK);
    EXPECT_EQ(id, 9u);
}

TEST_F(LoaderAccepts, NonFiniteStringsSignedZerosAndNearestFloats) {
    // The number passed along is how many joints the text already holds; the helper supplies the
    // others up to 25.
    std::string joints = jointsStartingWith(
        "[\"NaN\",\"Infinity\",\"-Infinity\",2],[-0.0,-0,0,2],[0.1,16777217,1e-50,2]", 3);
    // Writes negative zero both as -0 and as -0.0: the first looks like an integer, and an integer
    // has no negative zero. The plain 0 must stay positive.
    load("{\"floorClipPlane\":[-0,-0.0,0,\"NaN\"],\"bodies\":[{\"joints\":" + joints +
         ",\"orientations\":" + orientationsJson() + "}]}\n");
    Session session;
    HeldFrame held(session.reader);
    Vector4 plane{};
    ASSERT_EQ(held.frame->get_FloorClipPlane(&plane), S_OK);
    // Negative zero compares equal to zero, so the value alone would not show a lost sign.
    EXPECT_TRUE(std::signbit(plane.x) && plane.x == 0.0f);
    EXPECT_TRUE(std::signbit(plane.y) && plane.y == 0.0f);
    EXPECT_FALSE(std::signbit(plane.z));
    // NaN is unequal even to itself, so it cannot be tested by comparison.
    EXPECT_TRUE(std::isnan(plane.w));
    auto j = held.joints(0);
    EXPECT_TRUE(std::isnan(j[0].Position.X));
    EXPECT_EQ(j[0].Position.Y, std::numeric_limits<float>::infinity());
    EXPECT_EQ(j[0].Position.Z, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(j[1].Position.X));
    EXPECT_TRUE(std::signbit(j[1].Position.Y));
    EXPECT_FALSE(std::signbit(j[1].Position.Z));
    EXPECT_EQ(j[2].Position.X, 0.1f);
    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218; ties go to the even
    // one, which is the lower.
    EXPECT_EQ(j[2].Position.Y, 16777216.0f);
    // 1e-50 is far below the smallest float above zero, about 1.4e-45, and becomes 0 instead of
    // being rejected.
    EXPECT_EQ(j[2].Position.Z, 0.0f);
}

// Each bare -0 is rewritten as -0.0 before parsing, so the line grows by two bytes per value:
// from about nine of them on, the rewritten line outgrows what was set aside for it.
class SignedZeroLines : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignedZeroLines, EveryBareNegativeZeroLoadsWithItsSign) {
    const int zeros = GetParam();  // in the joints; four more in the plane
    std::string first;
    int k = 0;
    // Each joint takes three zeros, so the counts must be multiples of 3 and at most 75. A count
    // of 72 fills 24 joints, and k then tells the helper how many are done.
    for (; k < zeros / 3; ++k) first += std::string(k ? "," : "") + "[-0,-0,-0,2]";
    load("{\"floorClipPlane\":[-0,-0,-0,-0],\"bodies\":[{\"joints\":" +
         jointsStartingWith(first, k) + ",\"orientations\":" + orientationsJson() + "}]}\n");
    Session session;
    HeldFrame held(session.reader);
    Vector4 plane{};
    ASSERT_EQ(held.frame->get_FloorClipPlane(&plane), S_OK);
    EXPECT_TRUE(std::signbit(plane.x) && std::signbit(plane.w));
    auto j = held.joints(0);
    for (int n = 0; n < k; ++n) {
        EXPECT_TRUE(std::signbit(j[n].Position.X) && std::signbit(j[n].Position.Y) &&
                    std::signbit(j[n].Position.Z))
            << n;
        // The state follows the last zero of its joint, so reading it correctly shows that the
        // rewriting did not disturb what comes after.
        EXPECT_EQ(j[n].TrackingState, TrackingState_Tracked);
    }
}

// With the four in the plane, 3 makes seven zeros and 14 added bytes, 6 makes ten and 20, and 72
// makes 76 and 152, so the values lie on both sides of the limit.
INSTANTIATE_TEST_SUITE_P(Counts, SignedZeroLines, ::testing::Values(3, 6, 9, 15, 24, 36, 72));

TEST_F(LoaderAccepts, IdsOverTheWhole64BitRangeAndAny32BitStates) {
    // The two ends of the 32-bit range and a value without an enumerator: states are passed on as
    // they stand, not checked against the enumeration.
    std::string joints = jointsStartingWith("[0,0,0,-2147483648],[0,0,0,2147483647],[0,0,0,7]", 3);
    // The first id is 2^64 - 1, which a double would round; the second is 2^63, the first value
    // beyond the signed 64-bit range.
    load("{\"bodies\":[{\"id\":18446744073709551615,\"joints\":" + joints +
         ",\"orientations\":" + orientationsJson() +
         ",\"handLeft\":-5,\"handRight\":99},{\"tracked\":false,\"id\":9223372036854775808}]}\n");
    Session session;
    HeldFrame held(session.reader);
    UINT64 id = 0;
    EXPECT_EQ(held.bodies[0]->get_TrackingId(&id), S_OK);
    EXPECT_EQ(id, 18446744073709551615ull);
    EXPECT_EQ(held.bodies[1]->get_TrackingId(&id), S_OK);
    EXPECT_EQ(id, 9223372036854775808ull);
    auto j = held.joints(0);
    EXPECT_EQ(j[0].TrackingState, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(j[1].TrackingState, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(j[2].TrackingState, 7);
    HandState left{}, right{};
    held.bodies[0]->get_HandLeftState(&left);
    held.bodies[0]->get_HandRightState(&right);
    EXPECT_EQ(left, -5);
    EXPECT_EQ(right, 99);
}

TEST_F(LoaderAccepts, FailEntriesFailExactlyThoseCallsAndWriteNothing) {
    // The two bodies' lists do not overlap and together name six body getters, so a failure that
    // leaked from one body to the other would show. The second frame names bodyData twice, which
    // is accepted.
    load("{\"fail\":[\"floorClipPlane\"],\"floorClipPlane\":[0,1,0,1],\"bodies\":[" +
         bodyJson(4, ",\"fail\":[\"joints\",\"handRight\"]") + "," +
         bodyJson(5, ",\"fail\":[\"isTracked\",\"trackingId\",\"orientations\",\"handLeft\"]") +
         "]}\n" + "{\"fail\":[\"bodyData\",\"bodyData\"]}\n");
    Session session;
    {
        // Held in an inner scope so that the first frame is released before the second is
        // requested.
        HeldFrame held(session.reader);
        Vector4 plane{5, 5, 5, 5};
        // The frame does give a valid plane, so the failure comes from the fail entry and not from
        // missing data.
        EXPECT_EQ(held.frame->get_FloorClipPlane(&plane), E_FAIL);
        EXPECT_EQ(plane.w, 5.0f);

        std::array<Joint, 25> joints{};
        std::array<JointOrientation, 25> orientations{};
        BOOLEAN tracked = 9;
        UINT64 id = 9;
        HandState hand = HandState_Lasso;
        EXPECT_EQ(held.bodies[0]->GetJoints(25, joints.data()), E_FAIL);
        EXPECT_EQ(held.bodies[0]->get_HandRightState(&hand), E_FAIL);
        // Still the starting value, so the failed call wrote nothing.
        EXPECT_EQ(hand, HandState_Lasso);
        EXPECT_EQ(held.bodies[0]->GetJointOrientations(25, orientations.data()), S_OK);
        EXPECT_EQ(held.bodies[0]->get_TrackingId(&id), S_OK);
        EXPECT_EQ(id, 4u);
        EXPECT_EQ(held.bodies[1]->get_IsTracked(&tracked), E_FAIL);
        EXPECT_EQ(tracked, 9);
        EXPECT_EQ(held.bodies[1]->get_TrackingId(&id), E_FAIL);
        EXPECT_EQ(held.bodies[1]->GetJointOrientations(25, orientations.data()), E_FAIL);
        EXPECT_EQ(held.bodies[1]->get_HandLeftState(&hand), E_FAIL);
        // The counterpart of body 4: joints fail there and succeed here.
        EXPECT_EQ(held.bodies[1]->GetJoints(25, joints.data()), S_OK);
    }
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    IBody* bodies[BODY_COUNT] = {};
    // Called directly because the result itself is under test, which HeldFrame does not check.
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), E_FAIL);
    // All slots stay null, so only the frame is left to release.
    for (IBody* body : bodies) EXPECT_EQ(body, nullptr);
    Vector4 plane{};
    // The failure of the body call does not spread to the frame's other getter.
    EXPECT_EQ(frame->get_FloorClipPlane(&plane), S_OK);
    frame->Release();
}

TEST_F(LoaderAccepts, EmptyLinesCarriageReturnsAndByteOrderMarkAreIgnored) {
    // Covers a byte-order mark, CR LF ends, a line of blanks only and a last line without a line
    // feed; just the two frames may come out.
    load("\xEF\xBB\xBF" + std::string("{\"bodies\":[") + bodyJson(1) +
         "]}\r\n\r\n   \n\n{\"bodies\":[" + bodyJson(2) + "]}");
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2}));
}

TEST_F(LoaderAccepts, EmptyFileIsAnEmptyRecording) {
    load("");
    Session session;
    IBodyFrame* frame = nullptr;
    // An empty recording is valid: it has nothing to hand out and counts as drained from the
    // start.
    EXPECT_EQ(session.reader->AcquireLatestFrame(&frame), E_PENDING);
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
}

// Body records as the vendor SDK's are written to JSON, one body per line, turned into our
// frame format. The fields used come in JointType order, so a few string scans do it without
// a JSON library. At most maxFrames lines.
std::string ourRecordingOf(std::istream& in, int maxFrames) {
    std::string out, line;
    int frames = 0;
    // Returns the text between the key and the next comma or closing brace, and moves at to that
    // point, so successive calls walk forward. With "X":0.5,"Y":1 the key "X": gives 0.5 and
    // leaves at on the comma. The key must occur at or after at.
    auto numberAfter = [](const std::string& text, std::size_t& at, const char* key) {
        at = text.find(key, at) + std::strlen(key);
        std::size_t end = text.find_first_of(",}", at);
        std::string value = text.substr(at, end - at);
        at = end;
        return value;
    };
    while (std::getline(in, line) && frames < maxFrames) {
        std::size_t at = 0;
        std::string id = numberAfter(line, at, "\"TrackingId\":");
        std::string joints = "[", orientations = "[";
        // Set from the start of the line, so the two blocks may come in either order. The search
        // includes the quotes, so it matches the whole key.
        at = line.find("\"JointOrientations\"");
        for (int k = 0; k < 25; ++k) {
            // Each value has its own declarator because those run left to right. As arguments of
            // one call they could run in any order, and at would move past keys still to be read.
            std::string x = numberAfter(line, at, "\"X\":"), y = numberAfter(line, at, "\"Y\":");
            std::string z = numberAfter(line, at, "\"Z\":"), w = numberAfter(line, at, "\"W\":");
            orientations += std::string(k ? "," : "") + "[" + x + "," + y + "," + z + "," + w + "]";
        }
        at = line.find("\"Joints\"");
        for (int k = 0; k < 25; ++k) {
            std::string x = numberAfter(line, at, "\"X\":"), y = numberAfter(line, at, "\"Y\":");
            std::string z = numberAfter(line, at, "\"Z\":"),
                        s = numberAfter(line, at, "\"TrackingState\":");
            joints += std::string(k ? "," : "") + "[" + x + "," + y + "," + z + "," + s + "]";
        }
        // The id is copied as text and never becomes a number, so all its digits survive. No
        // tracked key is written, since a listed body is tracked by default.
        out += "{\"bodies\":[{\"id\":" + id + ",\"joints\":" + joints +
               "],\"orientations\":" + orientations + "]}]}\n";
        ++frames;
    }
    return out;
}

// Our own small sample in that shape (tests/sim/data, made by make_sdk_body_sample.py): always
// there, so the conversion and the load always run.
TEST_F(LoaderAccepts, SdkShapedSampleConvertedToOurFormatLoads) {
    const std::string path = std::string(QUORVEL_TEST_DATA_DIR) + "/sdk_body_sample.jsonl";
    std::ifstream in(path);
    // A missing sample is a failure here, while the real recording below may be absent and only
    // skips its test.
    ASSERT_TRUE(in) << "the committed sample is missing: " << path;
    load(ourRecordingOf(in, 60), "sample.jsonl");
    Session session;
    // Expects eight frames of one person; the limit of 60 is higher, so the whole sample is
    // converted.
    EXPECT_EQ(drainIds(session.reader), std::vector<UINT64>(8, 72057594037929001ull));
}

// The same over real recorded data, where the shared data is beside the project.
TEST_F(LoaderAccepts, RealRecordingConvertedToOurFormatLoads) {
    const std::string path =
        std::string(QUORVEL_SHARED_DIR) + "/data/real/kinect_get_joint_sample_first300.jsonl";
    std::ifstream in(path);
    if (!in) {
        GTEST_SKIP() << "SKIPPED: no real recording at " << path
                     << " (the shared data is not beside the project); the committed sample was "
                        "converted instead";
    }
    load(ourRecordingOf(in, 60), "real.jsonl");
    Session session;
    std::vector<UINT64> ids = drainIds(session.reader);
    // Exactly 60 frames, because the limit passed to the conversion cuts the longer recording off
    // there.
    EXPECT_EQ(ids, std::vector<UINT64>(60, 72057594037932818ull));
}

}  // namespace
}  // namespace simtest
