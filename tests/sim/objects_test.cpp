// Reference counting, argument checks, the beep and reset.
#include "platform_beep.h"
#include "sim_test_support.h"

#include <cstring>

namespace simtest {
namespace {

using Objects = SimTest;

// Follows the chain from sensor to source, reader, frame and bodies, and checks that the live
// count follows objects, not references: a second reference to the sensor leaves it at 1.
TEST_F(Objects, EveryObjectHandedOutIsLiveUntilItsLastRelease) {
    load(framesJson(1));
    IKinectSensor* sensor = nullptr;
    ASSERT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
    EXPECT_EQ(sensor->AddRef(), 2u);
    EXPECT_EQ(sensor->Release(), 1u);
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
    IBodyFrameSource* source = nullptr;
    ASSERT_EQ(sensor->get_BodyFrameSource(&source), S_OK);
    IBodyFrameReader* reader = nullptr;
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(reader->AcquireLatestFrame(&frame), S_OK);
    IBody* bodies[BODY_COUNT] = {};
    ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
    // Sensor, source, reader and frame make four, and the frame fills all six body slots, tracked
    // or not.
    EXPECT_EQ(quorvelSimLiveObjects(), 4 + 6);
    for (IBody* body : bodies) EXPECT_EQ(body->Release(), 0u);
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(reader->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
    // Every other Release above returned 0, so the sensor is the one object left.
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
    EXPECT_EQ(sensor->Release(), 0u);
}

// Three calls here act on objects that have no references left: the second Release of bodies[2],
// the second Release of the frame, and the AddRef on it. Each returns 0 and adds one to the error
// count.
TEST_F(Objects, ReleaseOrAddRefWithoutAReferenceIsCountedAndHarmless) {
    load(framesJson(2));
    Session session;
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    IBody* bodies[BODY_COUNT] = {};
    ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
    for (IBody* body : bodies) body->Release();
    EXPECT_EQ(bodies[2]->Release(), 0u);
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(frame->AddRef(), 0u);
    EXPECT_EQ(quorvelSimReleaseErrors(), 3);
    // The three are the session's own sensor, source and reader; the surplus calls must not have
    // lowered the count for them.
    EXPECT_EQ(quorvelSimLiveObjects(), 3);
    Vector4 plane{};
    EXPECT_EQ(frame->get_FloorClipPlane(&plane), E_ILLEGAL_METHOD_CALL)
        << "a dead frame stays dead";
    // Frame 1 is fully released, so frame 2 comes next. A surplus Release that was counted twice
    // could upset the bookkeeping that decides when the next frame is due.
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{2})) << "pacing is not disturbed";
    // The session has to go first, because a reset is refused while any object is live.
    session.close();
    quorvelSimReset();  // clears the errors counted on purpose
}

TEST_F(Objects, WrongCapacitiesAndNullPointersAreRefusedWithoutWriting) {
    load(framesJson(1));
    Session session;
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    // One slot more than a frame fills. It gives the call with the oversized capacity real memory
    // behind it, and it must still be null after the successful call.
    IBody* bodies[BODY_COUNT + 1] = {};
    // 0x80070057 is the HRESULT E_INVALIDARG. Capacities on both sides of the right one are tried,
    // so the match has to be exact rather than "at least".
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT + 1, bodies),
              static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT - 1, bodies),
              static_cast<HRESULT>(0x80070057u));
    for (IBody* body : bodies) EXPECT_EQ(body, nullptr);
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, nullptr), E_POINTER);
    EXPECT_EQ(frame->get_FloorClipPlane(nullptr), E_POINTER);
    ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
    EXPECT_EQ(bodies[BODY_COUNT], nullptr);

    Joint joints[26];
    // A byte pattern makes any write visible. The reference record is copied with memcpy and
    // compared with memcmp, so padding bytes count as well.
    std::memset(joints, 0x5a, sizeof joints);
    Joint untouched;
    std::memcpy(&untouched, &joints[0], sizeof untouched);
    EXPECT_EQ(bodies[0]->GetJoints(24, joints), static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(bodies[0]->GetJoints(26, joints), static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(std::memcmp(&joints[0], &untouched, sizeof untouched), 0);
    EXPECT_EQ(bodies[0]->GetJoints(25, joints), S_OK);
    // Index 25 is the record just past the 25 joints, so it shows whether a successful call writes
    // too far.
    EXPECT_EQ(std::memcmp(&joints[25], &untouched, sizeof untouched), 0)
        << "nothing beyond 25 records";
    JointOrientation orientations[25];
    EXPECT_EQ(bodies[0]->GetJointOrientations(0, orientations), static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(bodies[0]->GetJoints(25, nullptr), E_POINTER);
    EXPECT_EQ(bodies[0]->GetJointOrientations(25, nullptr), E_POINTER);
    EXPECT_EQ(bodies[0]->get_IsTracked(nullptr), E_POINTER);
    EXPECT_EQ(bodies[0]->get_TrackingId(nullptr), E_POINTER);
    EXPECT_EQ(bodies[0]->get_HandLeftState(nullptr), E_POINTER);
    EXPECT_EQ(bodies[0]->get_HandRightState(nullptr), E_POINTER);
    for (int k = 0; k < 6; ++k) bodies[k]->Release();
    frame->Release();
    EXPECT_EQ(session.reader->AcquireLatestFrame(nullptr), E_POINTER);
    EXPECT_EQ(session.source->OpenReader(nullptr), E_POINTER);
    EXPECT_EQ(session.sensor->get_BodyFrameSource(nullptr), E_POINTER);
    EXPECT_EQ(GetDefaultKinectSensor(nullptr), E_POINTER);
}

// While capturing, GoogleTest sends standard error to a file, so it is no terminal and the beep
// must print nothing. The call inside the first check counts too, which makes three.
TEST_F(Objects, MessageBeepIsCountedAndSilentWhenStandardErrorIsNoTerminal) {
    ::testing::internal::CaptureStderr();
    EXPECT_NE(MessageBeep(MB_OK), 0);
    MessageBeep(MB_OK);
    MessageBeep(MB_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quorvelSimBeepCount(), 3);
    quorvelSimReset();
    EXPECT_EQ(quorvelSimBeepCount(), 0);
}

// A refused reset must change nothing. Ids 1, 2, 1 from a two-frame recording prove both that it
// is still loaded and that looping is still on.
TEST_F(Objects, ResetIsRefusedWhileAnObjectIsLive) {
    load(framesJson(2));
    quorvelSimSetLoop(1);
    IKinectSensor* sensor = nullptr;
    ASSERT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
    ::testing::internal::CaptureStderr();
    quorvelSimReset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelSimReset: refused, 1 runtime objects are still live\n");
    sensor->Release();
    {
        // The inner scope ends this session before the second reset, which would otherwise be
        // refused like the first.
        Session session;
        EXPECT_EQ(drainIds(session.reader, 3), (std::vector<UINT64>{1, 2, 1}))
            << "recording and loop kept";
    }
    quorvelSimReset();
    // Pacing is set again after the reset, so the last step does not depend on which pacing a
    // reset leaves.
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    Session session;
    // Nothing loaded any more: the default session plays.
    EXPECT_EQ(takeFrame(session.reader), S_OK);
}

// Both messages are compared in one string, which fixes their order and shows that each bad call
// writes exactly one line.
TEST_F(Objects, ControlCallsWithBadArgumentsAreReportedAndIgnored) {
    ::testing::internal::CaptureStderr();
    quorvelSimSetPacing(2);
    EXPECT_NE(quorvelSimLoad(nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelSimSetPacing: unknown pacing 2 (0 stepped, 1 real time); ignored\n"
              "quorvelSimLoad: no path given\n");
}

}  // namespace
}  // namespace simtest
