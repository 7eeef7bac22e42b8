// The sensor's lifetime under load: closeSensor while a run is active, and openSensor over a
// sensor that is held (idle or with a run active), in loops.
#include "stress_fixture.h"

namespace {

using SensorStress = StressTest;

TEST_F(SensorStress, CloseDuringAnActiveRun) {
    loadFastTwoPersonLoop(40, 0.25);
    CycleProbe& probe = CycleProbe::instance();
    for (int cycle = 0; cycle < 300; ++cycle) {
        ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
        probe.startCycle(cycle % 3 == 0 ? CallbackMode::slow : CallbackMode::quick, 200, 0);
        ASSERT_EQ(beginBodyTracking(&CycleProbe::callback), S_OK);
        std::this_thread::sleep_for(randomPause(random_));
        const QuorvelLong height = closeSensor();
        probe.runOpen = false;
        ASSERT_FALSE(probe.inCallback) << "cycle " << cycle;
        // A delivered document means a frame with the floor 0.9 m below was processed.
        if (probe.deliveriesThisCycle > 0)
            ASSERT_EQ(height, 900) << "cycle " << cycle;
        else
            ASSERT_TRUE(height == 900 || height == -1000) << "cycle " << cycle << ": " << height;
        ASSERT_EQ(quorvelSimLiveObjects(), 0) << "cycle " << cycle;
        if (cycle % 50 == 0) documentsChecked_ += checkKeptDocuments();
    }
}

TEST_F(SensorStress, OpenOverAHeldSensor) {
    loadFastTwoPersonLoop(40, 0.25);
    CycleProbe& probe = CycleProbe::instance();
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    for (int cycle = 0; cycle < 300; ++cycle) {
        probe.startCycle(CallbackMode::quick, 0, 0);
        ASSERT_EQ(beginBodyTracking(&CycleProbe::callback), S_OK);
        std::this_thread::sleep_for(randomPause(random_));
        // Every other time the run is still active when the sensor is opened again: the held
        // sensor is given back first, and its run with it.
        if (cycle % 2 == 0) endBodyTracking();
        ASSERT_EQ(openSensor('\0', cycle % 3 == 0 ? 'F' : 'T', cycle % 5 == 0 ? 'W' : 'C'), S_OK);
        probe.runOpen = false;
        ASSERT_FALSE(probe.inCallback) << "cycle " << cycle;
        ASSERT_EQ(quorvelSimLiveObjects(), 1) << "cycle " << cycle;  // the new sensor
        if (cycle % 50 == 0) documentsChecked_ += checkKeptDocuments();
    }
}

}  // namespace
