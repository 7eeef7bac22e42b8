// A host that starts and stops tracking whenever its user presses a button: a thousand
// beginBodyTracking/endBodyTracking cycles over a fast looping real-time recording, with
// random pauses, a slow callback and a callback that ends the run itself.
#include "stress_fixture.h"

namespace {

using StartStop = StressTest;

constexpr int kCycles = 1000;

TEST_F(StartStop, ThousandCyclesWithRandomPausesAndCallbacks) {
    loadFastTwoPersonLoop(40, 0.25);  // a new frame every quarter millisecond, looping
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    CycleProbe& probe = CycleProbe::instance();
    int slowCycles = 0, insideCycles = 0, reapedByBegin = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Mostly quick callbacks; one cycle in five slow, one in five ending the run itself.
        const int kind = std::uniform_int_distribution<int>(0, 9)(random_);
        const CallbackMode mode = kind < 6   ? CallbackMode::quick
                                  : kind < 8 ? CallbackMode::slow
                                             : CallbackMode::endsItself;
        const int slowUs = std::uniform_int_distribution<int>(50, 2000)(random_);
        const int insideAfter = std::uniform_int_distribution<int>(1, 3)(random_);
        probe.startCycle(mode, slowUs, insideAfter);
        ASSERT_EQ(beginBodyTracking(&CycleProbe::callback), S_OK) << "cycle " << cycle;
        // A slow cycle is ended while or after its callback runs, one that ends itself only
        // after it has done so; a quick one at any moment, deliveries or none.
        if (mode == CallbackMode::slow) {
            ASSERT_TRUE(waitFor(probe.deliveriesThisCycle, 1)) << "cycle " << cycle;
        } else if (mode == CallbackMode::endsItself) {
            ASSERT_TRUE(waitFor(probe.endedFromInside)) << "cycle " << cycle;
        }
        std::this_thread::sleep_for(randomPause(random_));

        // A run the callback ended itself is reaped by the next call on this thread: here
        // either endBodyTracking or, every other time, the next beginBodyTracking.
        const bool leaveToBegin =
            mode == CallbackMode::endsItself && cycle % 2 == 0 && cycle + 1 < kCycles;
        if (!leaveToBegin) endBodyTracking();
        probe.runOpen = false;
        if (leaveToBegin) {
            ++reapedByBegin;
        } else {
            // endBodyTracking waited for a delivery in progress and stopped the worker.
            ASSERT_FALSE(probe.inCallback) << "cycle " << cycle;
            ASSERT_EQ(quorvelSimLiveObjects(), 1) << "cycle " << cycle;  // the sensor
        }
        slowCycles += mode == CallbackMode::slow;
        insideCycles += mode == CallbackMode::endsItself;
        if (cycle % 50 == 0) documentsChecked_ += checkKeptDocuments();
        ASSERT_EQ(probe.afterEnd, 0) << "cycle " << cycle;
        ASSERT_EQ(probe.afterInsideEnd, 0) << "cycle " << cycle;
    }
    // A pause with nothing running: any late callback would show now.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(probe.afterEnd, 0);
    std::printf(
        "stress: %d cycles (%d slow, %d ended from inside, %d of them reaped by the next begin)\n",
        kCycles, slowCycles, insideCycles, reapedByBegin);
    RecordProperty("cycles", kCycles);
}

// Every callback slow, and the run ended while one is in progress: endBodyTracking returns only
// once that delivery has finished.
TEST_F(StartStop, EndWaitsForTheSlowCallbackEveryTime) {
    loadFastTwoPersonLoop(10, 0.25);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    CycleProbe& probe = CycleProbe::instance();
    for (int cycle = 0; cycle < 200; ++cycle) {
        probe.startCycle(CallbackMode::slow, 300, 0);
        ASSERT_EQ(beginBodyTracking(&CycleProbe::callback), S_OK);
        ASSERT_TRUE(waitFor(probe.inCallback)) << "cycle " << cycle << ": no delivery began";
        endBodyTracking();
        probe.runOpen = false;
        ASSERT_FALSE(probe.inCallback) << "cycle " << cycle;
        ASSERT_EQ(quorvelSimLiveObjects(), 1);
    }
}

}  // namespace
