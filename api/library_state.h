// The one library-wide record: the runtime handles, the settings, the host's callback, the
// worker thread and the frame state, guarded where needed by stateLock.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "frame_processing.h"
#include "quorvel/quorvel.h"
#include "sensor_runtime.h"

struct LibraryState {
    IKinectSensor* sensor = nullptr;
    SensorSettings settings;  // of the last successful openSensor
    IBodyFrameReader* bodyFrameReader = nullptr;
    BodyFrameCallback callback = nullptr;  // non-null exactly while a run is active; stateLock
    std::thread worker;                    // joinable from a run's start until it is ended
    std::atomic<bool> workerEnded{false};  // set by the worker as it leaves, however it leaves
    std::atomic<bool> exiting{false};      // the process exits: no delivery starts any more
    FrameState frame;                      // runSettings, frame bookkeeping, basis, registry
    alignas(64) char documentBuffer[kDocumentBufferSize] = {};

    LibraryState() = default;
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;
    // Unloading the library with a run still active gets the run ended rather than a thread
    // destroyed while it runs (a process that exits has this done earlier, see endAtExit).
    ~LibraryState();
};

// Declared in this order in one translation unit, so that the locks outlive the state.
//
// lifecycleLock serialises the four exported functions when they are called on host threads:
// two threads ending one run at once would otherwise both join the one worker. It is never
// taken on the worker thread, so calls from inside the host's callback cannot deadlock on it.
// stateLock guards the callback and the reset at a run's start; the worker holds it for every
// check of the callback and for the whole call of the host's callback.
extern std::mutex lifecycleLock;
extern std::mutex stateLock;
extern LibraryState libraryState;

// True on the worker thread, where the host's callback runs with stateLock held.
bool onWorkerThread() noexcept;

// Ends the active run, or reaps one that was stopped from inside its callback: waits for the
// worker to end and releases the reader. Called on a host thread holding lifecycleLock.
void endTrackingRun();

// Gives a held sensor back: ends its run, closes and releases it. Host thread, lifecycleLock.
void releaseHeldSensor();

// Makes sure that a process exiting while the library holds a sensor or a run ends the run
// and gives the runtime's objects back first, while the host's and the runtime's own static
// objects still exist. Called by openSensor, holding lifecycleLock.
void endAtExit();

// The worker thread's body.
void trackingWorker();
