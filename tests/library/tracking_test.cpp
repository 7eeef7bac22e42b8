#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "admission_model.h"
#include "library_fixture.h"
#include "reference_document.h"

namespace {

using Tracking = LibraryTest;

struct Settings {
    bool tPose, mirror, world;
};

void PrintTo(const Settings& s, std::ostream* os) {
    *os << (s.tPose ? "TPose" : "NoTPose") << (s.mirror ? "Mirror" : "NoMirror")
        << (s.world ? "World" : "Camera");
}

ModelBody modelOf(const RecordedBody& body) {
    ModelBody model;
    model.readable = body.tracked && body.fail.empty();
    model.id = body.id;
    model.shoulderLeftY = body.joints[4].y;
    model.shoulderRightY = body.joints[8].y;
    model.handTipLeftY = body.joints[21].y;
    model.handTipRightY = body.joints[23].y;
    for (int k = 0; k < 25; ++k)
        model.jointStates[k] = static_cast<std::int32_t>(body.joints[k].state);
    return model;
}

// The model of the library over the whole test process: its T-pose registry lasts as long as
// the library, so cases of this binary that run in one process see each other's bodies.
AdmissionModel& libraryModel() {
    static AdmissionModel model;
    return model;
}

// The documents a run over frames gives, worked out from the recording for a level floor
// (where floor-aligned space only adds the sensor's height): which bodies, numbers and heights
// from the model of admission, located from the run's first admitted spine base.
std::vector<std::string> expectedDocuments(const std::vector<RecordedFrame>& frames, Settings s,
                                           AdmissionModel& model,
                                           std::vector<std::uint64_t>& registered) {
    std::vector<std::string> documents;
    model.beginRun(s.tPose);
    bool basisSet = false;
    float basisX = 0, basisZ = 0;
    for (const RecordedFrame& frame : frames) {
        const float w = frame.floorClipPlane[3];
        std::vector<ModelBody> bodies;
        for (const RecordedBody& body : frame.bodies) bodies.push_back(modelOf(body));
        const ModelFrame expected = model.frame(bodies, w);
        registered.insert(registered.end(), expected.registered.begin(), expected.registered.end());
        ReferenceFrame out;
        std::copy(frame.floorClipPlane.begin(), frame.floorClipPlane.end(), out.floor);
        out.cameraHeight = expected.cameraHeight;
        out.frameNumber = expected.frameNumber;
        for (std::size_t index : expected.admitted) {
            const RecordedBody& body = frame.bodies[index];
            ReferenceBody ref;
            ref.id = body.id;
            ref.handLeft = static_cast<std::int32_t>(body.handLeft);
            ref.handRight = static_cast<std::int32_t>(body.handRight);
            for (int k = 0; k < 25; ++k) {
                const RecordedJoint& j = body.joints[k];
                float x = s.mirror ? j.x : -j.x;
                const float y = s.world ? (j.y * 1.0f + w) + j.z * 0.0f : j.y;
                const float z = j.z;
                if (!basisSet) basisX = x, basisZ = z, basisSet = true;
                ref.joints[k].state = static_cast<std::int32_t>(j.state);
                ref.joints[k].location[0] = x - basisX;
                ref.joints[k].location[1] = y;
                ref.joints[k].location[2] = z - basisZ;
                const auto& q = body.orientations[k];
                ref.joints[k].rotation[0] = q[0];
                ref.joints[k].rotation[1] = s.mirror ? q[1] : -q[1];
                ref.joints[k].rotation[2] = s.mirror ? q[2] : -q[2];
                ref.joints[k].rotation[3] = q[3];
            }
            out.bodies.push_back(ref);
        }
        if (expected.delivered()) documents.push_back(referenceDocument(out));
    }
    return documents;
}

std::vector<RecordedFrame> poseSequence() {
    std::vector<RecordedFrame> frames(5);
    frames[0].bodies = {standingBody(11)};
    frames[1].bodies = {standingBody(11, true)};
    RecordedBody untracked;
    untracked.tracked = false;
    frames[2].bodies = {untracked, standingBody(11)};
    frames[3].bodies = {};
    frames[4].bodies = {standingBody(11), standingBody(12, true)};
    frames[4].bodies[1].joints[0].x = 0.7f;
    for (auto& frame : frames)
        for (auto& body : frame.bodies)
            for (int k = 0; k < 25; ++k) body.orientations[k] = {0.01f * k, -0.02f, 0.0f, 0.99f};
    return frames;
}

class EverySetting : public LibraryTest, public ::testing::WithParamInterface<Settings> {};

// Two runs of the same recording on one sensor give exactly the model's documents: with the
// T-pose setting the first run registers the bodies (unless a case before it in this process
// did) and the second admits them at once.
TEST_P(EverySetting, RunsGiveTheExactDocuments) {
    const Settings s = GetParam();
    const std::vector<RecordedFrame> frames = poseSequence();
    AdmissionModel& model = libraryModel();
    StreamCapture opening(1);
    ASSERT_EQ(openSensor(s.tPose ? 'T' : '\0', s.mirror ? 'T' : 'F', s.world ? 'W' : 'C'), S_OK);
    opening.finish();
    model.openSensor();
    for (int run = 0; run < 2; ++run) {
        load(frames);
        std::vector<std::uint64_t> registered;
        const std::vector<std::string> expected = expectedDocuments(frames, s, model, registered);
        StreamCapture out(1);
        playRun();
        const std::string lines = out.finish();
        // A T-pose line for each body registered anew, and none otherwise.
        std::size_t tPoseLines = 0;
        for (std::size_t at = 0; (at = lines.find("passed TPose test-", at)) != std::string::npos;
             ++at)
            ++tPoseLines;
        EXPECT_EQ(tPoseLines, registered.size()) << "run " << run;
        for (std::uint64_t id : registered)
            EXPECT_NE(lines.find("ID: " + std::to_string(id) + " passed TPose test-"),
                      std::string::npos);
        std::lock_guard<std::mutex> guard(Deliveries::instance().lock);
        const auto& got = Deliveries::instance().texts;
        ASSERT_EQ(got.size(), expected.size()) << "run " << run;
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::size_t at = 0;
            while (at < got[i].size() && got[i][at] == expected[i][at]) ++at;
            ASSERT_EQ(got[i], expected[i])
                << "run " << run << ", document " << i << ", first difference at " << at;
        }
        for (const auto& text : expected) EXPECT_TRUE(nlohmann::json::accept(text));
    }
    EXPECT_EQ(closeSensor(), 900);
}

INSTANTIATE_TEST_SUITE_P(
    Tracking, EverySetting,
    ::testing::Values(Settings{false, false, false}, Settings{true, false, false},
                      Settings{false, true, false}, Settings{true, true, false},
                      Settings{false, false, true}, Settings{true, false, true},
                      Settings{false, true, true}, Settings{true, true, true}),
    [](const auto& info) {
        std::ostringstream name;
        PrintTo(info.param, &name);
        return name.str();
    });

TEST_F(Tracking, FramesThatCannotBeReadAreNotCounted) {
    std::vector<RecordedFrame> frames(5);
    for (auto& frame : frames) frame.bodies = {standingBody(3)};
    frames[1].fail = {"floorClipPlane"};
    frames[2].fail = {"bodyData"};
    frames[3].bodies[0].fail = {"orientations"};
    const auto documents = openAndPlay(frames, '\0', 'T', 'C');
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]["frame"], 0);
    EXPECT_EQ(documents[1]["frame"], 2);
}

TEST_F(Tracking, RunsOnOneSensorResetFrameBasisAndHeightButKeepTheRegistry) {
    std::vector<RecordedFrame> first(2);
    first[0].bodies = {standingBody(5, true)};
    first[1].bodies = {standingBody(5)};
    std::vector<RecordedFrame> second(3);
    second[0].floorClipPlane = {0.0f, 1.0f, 0.0f, 0.0f};
    second[1].floorClipPlane = {0.0f, 1.0f, 0.0f, 1.25f};
    for (auto& frame : second) {
        frame.bodies = {standingBody(5)};
        frame.bodies[0].joints[0] = {0.4f, -0.3f, 3.0f, 2};
    }

    StreamCapture out(1);
    ASSERT_EQ(openSensor('T', 'T', 'C'), S_OK);
    load(first);
    const auto one = playRun();
    load(second);
    const auto two = playRun();
    const std::string lines = out.finish();

    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1]["frame"], 1);
    ASSERT_EQ(two.size(), 3u);
    // Admitted at once from the registry, but nothing newly registered: frames stay 0.
    for (const auto& doc : two) EXPECT_EQ(doc["frame"], 0);
    EXPECT_DOUBLE_EQ(two[0]["cameraHeight"].get<double>(), 0.9);  // kept from the first run
    EXPECT_DOUBLE_EQ(two[1]["cameraHeight"].get<double>(), 1.25);
    EXPECT_DOUBLE_EQ(two[2]["cameraHeight"].get<double>(), 1.25);
    const auto& base = two[0]["bodies"][0]["joints"]["SpineBase"]["location"];
    EXPECT_EQ(base["x"], 0.0);
    EXPECT_EQ(base["z"], 0.0);
    EXPECT_EQ(lines.find("ID: 5 passed TPose test-"), lines.rfind("ID: 5 passed TPose test-"));
    std::size_t basisLines = 0;
    for (std::size_t at = 0; (at = lines.find("Root bone XZ basis set", at)) != std::string::npos;
         ++at)
        ++basisLines;
    EXPECT_EQ(basisLines, 2u);
    EXPECT_EQ(closeSensor(), 1250);
}

TEST_F(Tracking, BeepsFollowTheFullyTrackedCount) {
    std::vector<RecordedFrame> frames(4);
    frames[0].bodies = {standingBody(1)};
    frames[1].bodies = {standingBody(1), standingBody(2)};
    frames[2].bodies = {standingBody(1), standingBody(2)};
    frames[2].bodies[1].joints[0].state = 1;
    frames[3].bodies = {};
    // The count is never reset: a frame without bodies first brings it to 0 whatever ran
    // before in this process.
    openAndPlay({RecordedFrame{}}, '\0', 'T', 'C');
    const int before = quorvelSimBeepCount();
    const auto documents = openAndPlay(frames, '\0', 'T', 'C');
    EXPECT_EQ(documents.size(), 3u);
    EXPECT_EQ(quorvelSimBeepCount() - before, 4);  // 0->1, 1->2, 2->1, 1->0
}

TEST_F(Tracking, OutOfRangeStatesAndNonFiniteValuesGiveValidDocuments) {
    RecordedFrame frame;
    frame.floorClipPlane = {0.0f, 0.0f, 0.0f, 0.0f};
    frame.bodies = {standingBody(0xFFFFFFFFFFFFFFFFull)};
    frame.bodies[0].joints[2].state = 9;
    frame.bodies[0].joints[3].state = -1;
    frame.bodies[0].handLeft = 77;
    frame.bodies[0].joints[6].x = std::numeric_limits<float>::infinity();
    const auto documents =
        openAndPlay({frame}, '\0', 'T', 'W');  // world space over a floor of zeros
    ASSERT_EQ(documents.size(), 1u);
    const auto& body = documents[0]["bodies"][0];
    EXPECT_EQ(body["id"], -1);
    EXPECT_EQ(body["joints"]["Neck"]["state"], "Unknown");
    EXPECT_EQ(body["joints"]["Head"]["state"], "Unknown");
    EXPECT_EQ(body["hands"]["left"], "Unknown");
    EXPECT_TRUE(body["joints"]["Neck"]["location"]["y"].is_null());
    EXPECT_TRUE(body["joints"]["WristLeft"]["location"]["x"].is_null());
}

}  // namespace

namespace {

// What had reached the outside world when the first document arrived.
struct AtFirstDelivery {
    std::atomic<long> outputBytes{-1};
    std::atomic<int> beeps{-1};
};
AtFirstDelivery atFirst;

void noteFirstDelivery(char* document) {
    if (atFirst.beeps < 0) {
        // The captured standard output is a file: its position is what the lines wrote.
        atFirst.outputBytes = std::ftell(stdout);
        atFirst.beeps = quorvelSimBeepCount();
    }
    Deliveries::collect(document);
}

// A frame's lines are written, and its beep played, before its document is delivered.
TEST_F(Tracking, LinesAndBeepOfAFrameComeBeforeItsDelivery) {
    StreamCapture out(1);
    ASSERT_EQ(openSensor('T', 'T', 'C'), S_OK);
    // A frame without bodies first, so that the count is 0 whatever ran before in this process.
    load({RecordedFrame{}});
    playRun();
    const int beepsBefore = quorvelSimBeepCount();
    RecordedFrame frame;
    frame.bodies = {standingBody(21, true)};
    load({frame});
    Deliveries::instance().clear();
    const long afterOpen = std::ftell(stdout);
    ASSERT_EQ(beginBodyTracking(&noteFirstDelivery), S_OK);
    ASSERT_EQ(quorvelSimWaitDrained(10000), 1);
    endBodyTracking();
    const std::string lines = out.finish();
    ASSERT_EQ(Deliveries::instance().count, 1);
    const std::size_t tPose = lines.find("ID: 21 passed TPose test-");
    const std::size_t basis = lines.find("Root bone XZ basis set");
    ASSERT_NE(tPose, std::string::npos);
    ASSERT_NE(basis, std::string::npos);
    EXPECT_LT(tPose, basis);
    EXPECT_EQ(atFirst.outputBytes, static_cast<long>(lines.size()))
        << "lines written after the delivery";
    EXPECT_GT(atFirst.outputBytes, afterOpen);
    EXPECT_EQ(atFirst.beeps, beepsBefore + 1);
}

}  // namespace
