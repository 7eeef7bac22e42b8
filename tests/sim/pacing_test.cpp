// Stepped and real-time pacing, looping, runs and draining, driven through the runtime objects.
#include "sim_test_support.h"

#include <chrono>
#include <thread>

namespace simtest {
namespace {

using Pacing = SimTest;

// Frame n holds a body with id n + 1 and becomes available at times[n] (milliseconds).
std::string timedFrames(const std::vector<double>& times) {
    std::string out;
    for (std::size_t n = 0; n < times.size(); ++n) {
        // std::to_string writes a double in fixed notation with six decimals, so 1e9 appears as
        // 1000000000.000000 and not with an exponent. Ids start at 1, which keeps them apart from
        // the 0 that firstId starts with.
        out += "{\"t\":" + std::to_string(times[n]) + ",\"bodies\":[" + bodyJson(n + 1) + "]}\n";
    }
    return out;
}

// Releases all six bodies but leaves the frame with the caller, who must still release it. If the
// body call fails, the expectation records it.
UINT64 firstId(IBodyFrame* frame) {
    IBody* bodies[BODY_COUNT] = {};
    UINT64 id = 0;
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
    bodies[0]->get_TrackingId(&id);
    for (IBody* body : bodies) body->Release();
    return id;
}

// Polls until a frame comes (real time), for at most ten seconds.
HRESULT acquireWithin10s(IBodyFrameReader* reader, IBodyFrame** frame) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HRESULT hr;
    // Only E_PENDING keeps the loop going, so a frame or a real error returns at once. At the
    // deadline the caller gets E_PENDING back and its own check fails.
    while ((hr = reader->AcquireLatestFrame(frame)) == E_PENDING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return hr;
}

// In stepped pacing the next frame is held back until the current one and each of its six bodies
// are released. The test gives them up in stages and asks for a frame after each stage.
TEST_F(Pacing, SteppedWaitsForTheFrameAndEveryBodyBeforeTheNext) {
    load(framesJson(3));
    Session session;
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    IBodyFrame* next = nullptr;
    EXPECT_EQ(session.reader->AcquireLatestFrame(&next), E_PENDING);
    IBody* bodies[BODY_COUNT] = {};
    ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
    frame->Release();
    EXPECT_EQ(session.reader->AcquireLatestFrame(&next), E_PENDING)
        << "bodies of frame 0 are still held";
    UINT64 id = 0;
    EXPECT_EQ(bodies[0]->get_TrackingId(&id), S_OK) << "a body outlives its frame";
    EXPECT_EQ(id, 1u);
    // Five of six are released, so a single body, even one without a tracked person, is enough to
    // hold the next frame back.
    for (int k = 0; k < 5; ++k) bodies[k]->Release();
    EXPECT_EQ(session.reader->AcquireLatestFrame(&next), E_PENDING);
    bodies[5]->Release();
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{2, 3}));
    // The end of a recording looks like waiting, E_PENDING with a null frame, and not like an
    // error. What tells the two apart is the drained state.
    EXPECT_EQ(session.reader->AcquireLatestFrame(&next), E_PENDING);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(quorvelSimFramesServed(), 3);
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
}

TEST_F(Pacing, DrainedOnlyOnceTheLastFrameIsReleased) {
    load(framesJson(2));
    Session session;
    EXPECT_EQ(takeFrame(session.reader), S_OK);
    // With a limit of 0 the call does not wait: it returns 1 if the run is drained and 0 if not.
    EXPECT_EQ(quorvelSimWaitDrained(0), 0);
    IBodyFrame* last = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&last), S_OK);
    // Every frame has been handed out by now, but the last is still held, and that must not count
    // as drained.
    EXPECT_EQ(quorvelSimWaitDrained(0), 0);
    last->Release();
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
}

TEST_F(Pacing, WaitDrainedWakesWhenAnotherThreadFinishes) {
    load(framesJson(500));
    Session session;
    std::vector<UINT64> ids;
    std::thread worker([&] {
        // Takes frames until the recording ends, as the library's worker does.
        FrameSeen seen;
        // `idle` goes up on every attempt, successful or not, so the worker ends even if frames
        // stop coming and the join below cannot hang.
        for (int idle = 0; ids.size() < 500 && idle < 10000000; ++idle) {
            if (takeFrame(session.reader, &seen) == S_OK) ids.push_back(seen.trackedIds.at(0));
        }
    });
    EXPECT_EQ(quorvelSimWaitDrained(60000), 1);
    // The join has to come before `ids` is read. The run can be drained as soon as the last frame
    // is released, while the worker has yet to append that frame's id, and the vector has no lock.
    worker.join();
    ASSERT_EQ(ids.size(), 500u);
    for (std::size_t n = 0; n < ids.size(); ++n) EXPECT_EQ(ids[n], n + 1);
}

// Nobody takes a frame here, so the wait can end only through its time limit and has to report 0.
TEST_F(Pacing, WaitDrainedTimesOutWhileFramesRemain) {
    load(framesJson(2));
    Session session;
    EXPECT_EQ(quorvelSimWaitDrained(20), 0);
}

TEST_F(Pacing, SteppedLoopStartsAgainWithTheSameIdsAndDrainsAfterOnePass) {
    load(framesJson(3));
    quorvelSimSetLoop(1);
    Session session;
    std::vector<UINT64> ids;
    FrameSeen seen;
    for (int n = 0; n < 7; ++n) {
        ASSERT_EQ(takeFrame(session.reader, &seen), S_OK);
        ids.push_back(seen.trackedIds.at(0));
        // The third frame, n = 2, completes the first pass. From then on the run stays drained
        // although the loop keeps handing out frames.
        EXPECT_EQ(quorvelSimWaitDrained(0), n >= 2 ? 1 : 0) << "after frame " << n;
    }
    EXPECT_EQ(ids, (std::vector<UINT64>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(quorvelSimFramesServed(), 7);
}

// Two of three frames are taken before the reopen; the new run must neither continue at the third
// nor keep the old count of served frames.
TEST_F(Pacing, EachRunStartsFromTheFirstFrame) {
    load(framesJson(3));
    Session session;
    EXPECT_EQ(drainIds(session.reader, 2), (std::vector<UINT64>{1, 2}));
    session.reopen();
    EXPECT_EQ(quorvelSimFramesServed(), 0);
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2, 3}));
}

// Both the recording and the loop setting are changed while a session is open. The running session
// must ignore both, and the reopened one must use both.
TEST_F(Pacing, WhatARunPlaysIsFixedAtItsOpenReader) {
    load(framesJson(2));
    Session session;
    load(framesJson(4));
    quorvelSimSetLoop(1);
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2})) << "no loop, old recording";
    session.reopen();
    // The limit of 6 is needed because a looping run never ends by itself; it takes one full pass
    // of four frames and two more.
    EXPECT_EQ(drainIds(session.reader, 6), (std::vector<UINT64>{1, 2, 3, 4, 1, 2}));
}

TEST_F(Pacing, RealTimeHandsOutTheNewestFrameAndSkipsOlderOnes) {
    // The first three frames are due at once, so the newest of them, id 3, is handed out. The
    // fourth lies 1e9 ms ahead, more than eleven days, and so keeps the run from being drained.
    load(timedFrames({0, 0, 0, 1e9}));
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    Session session;
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    EXPECT_EQ(firstId(frame), 3u);
    frame->Release();
    EXPECT_EQ(session.reader->AcquireLatestFrame(&frame), E_PENDING);
    // The two frames that were passed over are not counted as served.
    EXPECT_EQ(quorvelSimFramesServed(), 1);
    EXPECT_EQ(quorvelSimWaitDrained(0), 0);
}

TEST_F(Pacing, RealTimeFrameArrivesAtItsTimeWithoutWaitingForRelease) {
    load(timedFrames({0, 300}));
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    Session session;
    IBodyFrame* first = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&first), S_OK);
    // The run's clock is already going when this is taken, so the measured gap can be somewhat
    // shorter than the 300 ms between the frames. The check below therefore asks for 250.
    auto start = std::chrono::steady_clock::now();
    IBodyFrame* second = nullptr;
    EXPECT_EQ(session.reader->AcquireLatestFrame(&second), E_PENDING);
    ASSERT_EQ(acquireWithin10s(session.reader, &second), S_OK) << "while frame 0 is still held";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // Frame 0 must still give its own body after the newer frame was handed out, so the two may
    // not share their data.
    EXPECT_EQ(firstId(first), 1u);
    EXPECT_EQ(firstId(second), 2u);
    first->Release();
    // The last frame is out but still held, so releasing the first is not enough to drain the run.
    EXPECT_EQ(quorvelSimWaitDrained(0), 0);
    second->Release();
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
    IBodyFrame* none = nullptr;
    EXPECT_EQ(session.reader->AcquireLatestFrame(&none), E_PENDING);
}

TEST_F(Pacing, RealTimeTimesDefaultToOneFrameStepAndNeverGoBack) {
    struct Case {
        std::string lines;
        float expected;
    };
    // The last number of the floor plane marks the frame, and `expected` is the mark of the newest
    // one due at the start. In the third case the second frame falls at -40 + 33.333 = -6.667 ms,
    // already past, so it wins. In the fourth the last frame's time of 0 is raised to that of the
    // frame before it, 1e9, which leaves the first as the only one due.
    const Case cases[] = {
        {"{\"floorClipPlane\":[0,1,0,1]}\n{\"floorClipPlane\":[0,1,0,2]}\n",
         1.0f},  // t 0, then 33.333
        {"{\"t\":0,\"floorClipPlane\":[0,1,0,1]}\n{\"t\":0,\"floorClipPlane\":[0,1,0,2]}\n", 2.0f},
        {"{\"t\":-40,\"floorClipPlane\":[0,1,0,1]}\n{\"floorClipPlane\":[0,1,0,2]}\n",
         2.0f},  // -40 + 33.333
        {"{\"floorClipPlane\":[0,1,0,1]}\n{\"t\":1e9,\"floorClipPlane\":[0,1,0,2]}\n{\"t\":0,"
         "\"floorClipPlane\":[0,1,0,3]}\n",
         1.0f},  // a frame never comes before the one in front of it
    };
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    for (const Case& c : cases) {
        load(c.lines);
        Session session;
        FrameSeen seen;
        ASSERT_EQ(takeFrame(session.reader, &seen), S_OK);
        EXPECT_EQ(seen.floor.w, c.expected) << c.lines;
    }
}

// Frames 1 and 2 are never handed out, so waiting for their release would never end. The run is
// drained once frame 3 is released.
TEST_F(Pacing, RealTimeSkippedFramesCountAsDrained) {
    load(timedFrames({0, 0, 0}));
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{3}));
    EXPECT_EQ(quorvelSimFramesServed(), 1);
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
}

TEST_F(Pacing, RealTimeLoopPlaysAgainAfterOnePass) {
    load(timedFrames({0, 0}));
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    quorvelSimSetLoop(1);
    Session session;
    IBodyFrame* frame = nullptr;
    ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
    EXPECT_EQ(firstId(frame), 2u);
    frame->Release();
    EXPECT_EQ(quorvelSimWaitDrained(0), 1);
    // The next pass need not be due the moment the first one ends, so the frame is polled for
    // instead of demanded at once.
    ASSERT_EQ(acquireWithin10s(session.reader, &frame), S_OK);
    EXPECT_EQ(firstId(frame), 2u) << "ids unchanged on the next pass";
    frame->Release();
    EXPECT_EQ(quorvelSimFramesServed(), 2);
}

// Records the distinct addresses of the frame and first body over 5000 rounds. That makes 10000
// handouts, so staying below 200 addresses means that released objects come back into use.
TEST_F(Pacing, ObjectsAreReusedSoMemoryStaysBounded) {
    load(framesJson(3));
    quorvelSimSetLoop(1);
    Session session;
    std::vector<const void*> seen;
    for (int n = 0; n < 5000; ++n) {
        IBodyFrame* frame = nullptr;
        ASSERT_EQ(session.reader->AcquireLatestFrame(&frame), S_OK);
        IBody* bodies[BODY_COUNT] = {};
        ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies), S_OK);
        for (const void* object :
             {static_cast<const void*>(frame), static_cast<const void*>(bodies[0])}) {
            // A linear search is enough because the list stays short as long as objects are
            // reused.
            if (std::find(seen.begin(), seen.end(), object) == seen.end()) seen.push_back(object);
        }
        // Everything is released in each round; otherwise stepped pacing would answer the next
        // acquire with E_PENDING.
        for (IBody* body : bodies) body->Release();
        frame->Release();
    }
    EXPECT_LT(seen.size(), 200u);
}

}  // namespace
}  // namespace simtest
