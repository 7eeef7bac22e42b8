/*
 * Feeds processBodyFrame one frame at a time and checks the document it delivers, the diagnostic
 * lines and the beeps. The fixture's six fake bodies and floor are the input. A test changes them
 * between calls of process(), which takes a new snapshot each time, while the FrameState carries
 * numbering, registry and camera height from one frame to the next. Calling startRun again begins
 * another run on that same state, which is how the tests tell what a run resets from what it
 * keeps.
 */
#include "frame_processing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_body.h"

namespace {

// The lines frame processing hands out, in order.
std::string lines;
// A plain function has no access to the fixture, so the text gathers in a global that SetUp clears
// for each test.
void collectLine(const char* line) { lines += line; }

class FrameProcessing : public ::testing::Test {
protected:
    FakeBody bodies[6];
    FrameState state;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kDocumentBufferSize);
    Vector4 floor{0.0f, 1.0f, 0.0f, 0.9f};

    int beeps = 0;

    void SetUp() override {
        lines.clear();
        state.cameraHeight = kUnmeasuredHeight;
        startRun(false);
    }
    // Mirroring is on and world space off throughout; only the T-pose gate varies.
    void startRun(bool tPose) { state.beginRun(SensorSettings{true, tPose, false}); }

    // Processes one frame; returns the document to deliver for it, or "" when there is none.
    // The beeps it asks for are counted.
    std::string process() {
        FrameSnapshot snapshot{6, {}, floor};
        for (int i = 0; i < 6; ++i) snapshot.bodies[i] = &bodies[i];
        const FrameOutcome outcome = processBodyFrame(snapshot, state, buffer.get(), collectLine);
        // Adds 1 for a beep and 0 otherwise, before the delivery is looked at, so beeps of
        // undelivered frames count too.
        beeps += outcome.beep;
        // The buffer is read only on delivery, as it may still hold an earlier document, and it is
        // copied because the next frame reuses it.
        return outcome.deliver ? std::string(buffer.get()) : std::string();
    }
    static nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }
};

// The three frames take the numbers 0, 1 and 2; the middle one is not delivered, so the documents
// show 0 and then 2.
TEST_F(FrameProcessing, TrackedBodyIsDeliveredAndEmptyFramesStillCount) {
    bodies[2].tracked = true;
    bodies[2].id = 42;
    const auto first = parse(process());
    bodies[2].tracked = false;
    EXPECT_EQ(process(), "");
    bodies[2].tracked = true;
    const auto third = parse(process());
    EXPECT_EQ(first["frame"], 0);
    ASSERT_EQ(first["bodies"].size(), 1u);
    EXPECT_EQ(first["bodies"][0]["id"], 42);
    EXPECT_EQ(first["bodies"][0]["hands"]["left"], "Open");
    EXPECT_EQ(first["bodies"][0]["hands"]["right"], "Closed");
    EXPECT_EQ(third["frame"], 2);
}

TEST_F(FrameProcessing, NothingCountsBeforeTheFirstAdmission) {
    EXPECT_EQ(process(), "");
    EXPECT_EQ(process(), "");
    bodies[0].tracked = true;
    bodies[0].id = 1;
    EXPECT_EQ(parse(process())["frame"], 0);
}

TEST_F(FrameProcessing, TPoseGateAdmitsFromThePoseOnAndAcrossRuns) {
    startRun(true);
    bodies[0].tracked = true;
    bodies[0].id = 7;
    // The flag works the other way round from what one might expect: true lowers the hands, false
    // makes the T-pose.
    bodies[0].pose(true);
    EXPECT_EQ(process(), "");  // hands below the shoulders
    bodies[0].pose(false);
    // The shoulder is at 0.5 as well, so this pins down that equal height passes.
    bodies[0].joints[JointType_HandTipLeft].Position.Y = 0.5f;  // exactly at the shoulder passes
    const auto admitted = parse(process());
    // With the hands down again the body still passes, because its ID was registered in the frame
    // before.
    bodies[0].pose(true);
    const auto later = parse(process());
    EXPECT_EQ(admitted["frame"], 0);
    EXPECT_EQ(later["frame"], 1);
    EXPECT_NE(lines.find("ID: 7 passed TPose test-\tshoulderLeft: 0.500000, shoulderRight: "
                         "0.500000, handTipLeft: 0.500000, handTipRight: 0.600000\n"),
              std::string::npos);
    EXPECT_EQ(state.tPoseRegistry[0], 7u);

    // A new run admits the registered body at once, but counts no frames until a body is
    // newly registered.
    startRun(true);
    EXPECT_EQ(parse(process())["frame"], 0);
    EXPECT_EQ(parse(process())["frame"], 0);
    bodies[1].tracked = true;
    bodies[1].id = 8;
    // Body 8 is registered in this frame, which starts the numbering: this document is still
    // number 0 and the next one is 1.
    bodies[1].pose(false);
    const auto both = parse(process());
    EXPECT_EQ(parse(process())["frame"], 1);
    EXPECT_EQ(both["bodies"].size(), 2u);
}

TEST_F(FrameProcessing, FullRegistryAdmitsSilentlyWithoutCounting) {
    startRun(true);
    // Takes all six slots with IDs 100 to 105, so body 5 can pass the pose check but never be
    // stored. Numbering starts with a new registration, so both documents carry number 0.
    for (UINT64 i = 0; i < 6; ++i) state.tPoseRegistry[i] = 100 + i;
    bodies[0].tracked = true;
    bodies[0].id = 5;
    bodies[0].pose(false);
    EXPECT_EQ(parse(process())["frame"], 0);
    EXPECT_EQ(parse(process())["frame"], 0);
    bodies[0].pose(true);
    EXPECT_EQ(process(), "");  // not registered, so the pose is checked every frame
    EXPECT_EQ(lines.find("TPose"), std::string::npos);
}

// A free slot holds 0, so a body with ID 0 is found in the empty registry and admitted with its
// hands down. As nothing was newly registered, tracking does not count as started.
TEST_F(FrameProcessing, IdZeroMatchesAFreeRegistrySlot) {
    startRun(true);
    bodies[0].tracked = true;
    bodies[0].id = 0;
    bodies[0].pose(true);
    EXPECT_NE(process(), "");
    EXPECT_FALSE(state.trackingStarted);
}

TEST_F(FrameProcessing, BeepsWhenTheFullyTrackedCountChanges) {
    bodies[0].tracked = true;
    bodies[0].id = 1;
    process();  // 0 -> 1
    process();
    bodies[1].tracked = true;
    bodies[1].id = 2;
    bodies[1].joints[0].TrackingState = TrackingState_Inferred;  // admitted, not fully tracked
    // The document holds two bodies while the beep count stays at 1: admission and the fully
    // tracked count are separate rules.
    const auto two = parse(process());
    EXPECT_EQ(two["bodies"].size(), 2u);
    EXPECT_EQ(beeps, 1);
    bodies[1].joints[0].TrackingState = TrackingState_Tracked;
    bodies[1].joints[13].TrackingState = TrackingState_Inferred;  // inferred elsewhere is fine
    process();                                                    // 1 -> 2
    EXPECT_EQ(beeps, 2);
    // Unlike the inferred joint 13 above, a joint that is not tracked at all takes the body out of
    // the count.
    bodies[1].joints[20].TrackingState = TrackingState_NotTracked;
    process();  // 2 -> 1
    bodies[0].tracked = bodies[1].tracked = false;
    EXPECT_EQ(process(), "");  // 1 -> 0 beeps without a delivery
    EXPECT_EQ(beeps, 4);
    startRun(false);  // the count is not reset between runs
    process();
    EXPECT_EQ(beeps, 4);
}

TEST_F(FrameProcessing, CameraHeightIsCapturedOncePerRunFromTheFirstNonZeroW) {
    bodies[0].tracked = true;
    bodies[0].id = 1;
    // Negative zero compares equal to zero, so it is not captured and the height stays unmeasured,
    // written as -1.
    floor.w = -0.0f;
    EXPECT_EQ(parse(process())["cameraHeight"], -1.0);
    floor.w = 0.85f;
    EXPECT_FLOAT_EQ(parse(process())["cameraHeight"].get<float>(), 0.85f);
    // Ignored, because 0.85 was already captured in this run.
    floor.w = 1.5f;
    EXPECT_FLOAT_EQ(parse(process())["cameraHeight"].get<float>(), 0.85f);
    startRun(false);
    // The new run measures afresh. NaN is not equal to zero, so it counts as a measurement and is
    // stored, then written as null.
    floor.w = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(parse(process())["cameraHeight"].is_null());
    EXPECT_TRUE(std::isnan(state.cameraHeight));
}

TEST_F(FrameProcessing, BodiesWhoseReadsFailAreLeftOut) {
    for (int i = 0; i < 6; ++i) {
        bodies[i].tracked = true;
        bodies[i].id = 10 + i;
    }
    // A failed read of the tracked flag, ID, joints or orientations drops the body. Failed hand
    // states only turn into "Unknown", so slots 4 and 5 remain, with IDs 14 and 15.
    bodies[0].failTracked = true;
    bodies[1].failId = true;
    bodies[2].failJoints = true;
    bodies[3].failOrientations = true;
    bodies[4].failHands = true;
    const auto doc = parse(process());
    ASSERT_EQ(doc["bodies"].size(), 2u);
    EXPECT_EQ(doc["bodies"][0]["id"], 14);
    EXPECT_EQ(doc["bodies"][0]["hands"]["left"], "Unknown");
    EXPECT_EQ(doc["bodies"][0]["hands"]["right"], "Unknown");
    EXPECT_EQ(doc["bodies"][1]["id"], 15);
}

TEST_F(FrameProcessing, SixBodiesAreAllWrittenInSlotOrder) {
    for (int i = 0; i < 6; ++i) {
        bodies[i].tracked = true;
        // The first ID is 2^64 - 16, which reads as -16 when signed; the six bodies therefore show
        // -16 to -11, and their sequence proves the slot order.
        bodies[i].id = 0xFFFFFFFFFFFFFFF0ull + i;  // above 2^63: printed as signed
        for (auto& j : bodies[i].joints) j.Position = {-123456.789f, 98765.4321f, -0.0f};
    }
    const std::string text = process();
    const auto doc = parse(text);
    ASSERT_EQ(doc["bodies"].size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(doc["bodies"][i]["id"], -16 + i);
    // Strictly less, so that the terminating NUL fits in the buffer as well.
    EXPECT_LT(text.size(), kDocumentBufferSize);
}

}  // namespace
