// When the frame last acquired became available, for latency measurements: in real-time
// pacing a frame becomes available at the run's start plus its time in the recording.
#include "quorvel_sim.h"

#include "c_api_guard.h"
#include "simulator.h"

#include <chrono>
#include <limits>

using namespace quorvel::sim;

extern "C" double quorvelSimLastFrameAvailableAt(void) {
    return guarded("quorvelSimLastFrameAvailableAt", std::numeric_limits<double>::quiet_NaN(),
                   [&]() -> double {
                       Simulator& sim = simulator();
                       std::lock_guard lock(sim.mutex);
                       const Run* run = sim.currentRun.get();
                       if (!run || run->pacing != QUORVEL_SIM_REALTIME || !run->started ||
                           run->served == 0 || run->recording->frames.empty())
                           return std::numeric_limits<double>::quiet_NaN();
                       const std::uint64_t position = run->next - 1;
                       const std::uint64_t count = run->recording->frames.size();
                       const double atMs =
                           static_cast<double>(position / count) * run->recording->loopPeriodMs +
                           run->recording->availableAt[position % count];
                       return std::chrono::duration<double>(run->start.time_since_epoch()).count() +
                              atMs / 1000.0;
                   });
}
