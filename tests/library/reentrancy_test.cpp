// Calls made while a run is active: from the host's thread, and from inside the callback on
// the worker thread.
#include <chrono>
#include <thread>

#include "library_fixture.h"

namespace {

using Reentrancy = LibraryTest;

// A recording that, looped, delivers a document on every frame for as long as the run lasts.
void loadLoopingBody() {
    RecordedFrame frame;
    frame.bodies = {standingBody(9)};
    ASSERT_EQ(quorvelSimLoad(writeRecording({frame, frame}).c_str()), 0);
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    quorvelSimSetLoop(1);
}

// Yields until the count is reached or ten seconds have passed, so a stalled run fails instead of
// hanging. The fatal assertion leaves only this helper; the calling test goes on after it.
void waitForDeliveries(int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Deliveries::instance().count < atLeast && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(Deliveries::instance().count, atLeast);
}

// Written on the worker thread, read on the test's thread.
struct InsideResults {
    // Entries into stopFromInside. The entry that finds 0 makes the calls; later ones only collect
    // their document.
    std::atomic<int> calls{0};
    std::atomic<HRESULT> open{0}, begin{0};
    std::atomic<QuorvelLong> close{0};
};
// Outlives a single test, and the fixture does not reset it.
InsideResults inside;

// The document is counted before the calls are made, so a test woken by waitForDeliveries can run
// on while this callback is still at work.
void stopFromInside(char* document) {
    Deliveries::collect(document);
    if (inside.calls.fetch_add(1) == 0) {
        inside.open = openSensor('\0', 'T', 'C');
        inside.begin = beginBodyTracking(&stopFromInside);
        inside.close = closeSensor();
        endBodyTracking();
    }
}

TEST_F(Reentrancy, CallsFromInsideTheCallbackNeitherDeadlockNorCrash) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    ASSERT_EQ(beginBodyTracking(&stopFromInside), S_OK);
    waitForDeliveries(1);
    // The worker leaves its loop once the callback has returned; the run is then over, and
    // the next call on this thread reaps it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for whatever is held beyond the sensor and the reader to be given back. The deadline
    // only ends the wait; the checks below report the failure.
    while (quorvelSimLiveObjects() > 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The recording loops, so a run that had not stopped would deliver again in this time and take
    // calls past 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(inside.calls, 1);
    EXPECT_EQ(inside.open, E_ILLEGAL_METHOD_CALL);
    EXPECT_EQ(inside.begin, E_ILLEGAL_METHOD_CALL);
    // Even from inside the callback the height comes back, 0.9 m as 900, but the sensor stays
    // held, as the count of two on the next line shows.
    EXPECT_EQ(inside.close, 900);
    EXPECT_EQ(quorvelSimLiveObjects(), 2);  // the sensor and the reader, until reaped

    // A new run starts normally and the old reader is given back.
    Deliveries::instance().clear();
    ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
    waitForDeliveries(3);
    endBodyTracking();
    // Only the sensor is left: the first run's reader and the second run's have both gone.
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
    EXPECT_EQ(closeSensor(), 900);
}

TEST_F(Reentrancy, EndInsideTheCallbackThenEndOnTheHostThread) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    // With a count left over from an earlier test, the callback would skip its first-entry branch
    // and never end the run.
    inside.calls = 0;
    ASSERT_EQ(beginBodyTracking(&stopFromInside), S_OK);
    waitForDeliveries(1);
    // May come before, during or after the end made inside the callback; the result must be the
    // same each time.
    endBodyTracking();
    EXPECT_EQ(inside.calls, 1);
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
}

TEST_F(Reentrancy, NoCallbackAfterEndReturns) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    for (int cycle = 0; cycle < 20; ++cycle) {
        Deliveries::instance().clear();
        ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
        // Waits for 1, 2, 3, 1 and so on, so that the end meets runs of different lengths.
        waitForDeliveries(1 + cycle % 3);
        endBodyTracking();
        const int atEnd = Deliveries::instance().count;
        // Gives a late delivery time to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(Deliveries::instance().count, atEnd);
        EXPECT_EQ(quorvelSimLiveObjects(), 1);
    }
}

// The first flag is set on entry and the second as the last step, so an end that returned during
// the 50 ms sleep would find the second still false.
std::atomic<bool> slowCallbackRunning{false};
std::atomic<bool> slowCallbackDone{false};
void slowCallback(char* document) {
    slowCallbackRunning = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Deliveries::collect(document);
    slowCallbackDone = true;
}

TEST_F(Reentrancy, EndWaitsForADeliveryInProgress) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    ASSERT_EQ(beginBodyTracking(&slowCallback), S_OK);
    while (!slowCallbackRunning) std::this_thread::yield();
    endBodyTracking();
    EXPECT_TRUE(slowCallbackDone);
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
}

TEST_F(Reentrancy, SecondBeginIsRefusedAndTheRunGoesOn) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
    EXPECT_EQ(beginBodyTracking(&Deliveries::collect), E_ILLEGAL_METHOD_CALL);
    // Read after the refused call, so the five further deliveries must come from the first run.
    const int before = Deliveries::instance().count;
    waitForDeliveries(before + 5);
    endBodyTracking();
}

TEST_F(Reentrancy, NullCallbackOpensNothing) {
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    EXPECT_EQ(beginBodyTracking(nullptr), E_POINTER);
    // The one object is the sensor; a reader opened before the pointer was checked would make it
    // two.
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
}

TEST_F(Reentrancy, CloseAndReopenDuringARunEndIt) {
    loadLoopingBody();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
    waitForDeliveries(2);
    ASSERT_EQ(openSensor('\0', 'T', 'W'), S_OK);  // ends the run, gives the sensor back
    int atReopen = Deliveries::instance().count;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Deliveries::instance().count, atReopen);
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
    ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
    // The count was not cleared, so two more than atReopen means two documents from the new run.
    waitForDeliveries(atReopen + 2);
    // Closing without endBodyTracking must stop the run as well and give back both reader and
    // sensor.
    EXPECT_EQ(closeSensor(), 900);
    atReopen = Deliveries::instance().count;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Deliveries::instance().count, atReopen);
    EXPECT_EQ(quorvelSimLiveObjects(), 0);
}

}  // namespace
