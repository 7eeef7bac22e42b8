// The one library-wide record: the runtime handles, the settings, the host's callback, the
// worker thread and the frame state, guarded where needed by stateLock.
#pragma once

#include <mutex>
#include <thread>

#include "document_format.h"
#include "frame_state.h"
#include "quorvel/quorvel.h"
#include "sensor_runtime.h"

struct LibraryState {
    IKinectSensor* sensor = nullptr;
    SensorSettings settings;  // of the last successful openSensor
    IBodyFrameReader* bodyFrameReader = nullptr;
    BodyFrameCallback callback = nullptr;  // non-null exactly while a run is active; stateLock
    std::thread worker;                    // joinable from a run's start until it is ended
    FrameState frame;                      // runSettings, frame bookkeeping, basis, registry
    alignas(64) char documentBuffer[kDocumentBufferSize] = {};

    LibraryState() = default;
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;
    // A host that unloads the library (or exits) with a run active gets the run ended rather
    // than a thread destroyed while it runs.
    ~LibraryState();
};

// Declared in this order in one translation unit, so that the lock outlives the state.
extern std::mutex stateLock;
extern LibraryState libraryState;

// True on the worker thread, where the host's callback runs with stateLock held.
bool onWorkerThread() noexcept;

// Ends the active run, or reaps one that was stopped from inside its callback: waits for the
// worker to end and releases the reader. Called on the host's thread.
void endTrackingRun();

// The worker thread's body.
void trackingWorker();
