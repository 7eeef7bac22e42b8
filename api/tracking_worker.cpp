// beginBodyTracking and the worker thread: opening a reader, starting the run, and the frame
// loop that hands every new body frame to frame processing.
#include <cstdio>
#include <system_error>

#include "diagnostics.h"
#include "frame_processing.h"
#include "library_state.h"
#include "platform_beep.h"
#include "runtime_loader.h"

namespace {

thread_local bool isWorkerThread = false;

// Delivers a finished document to the host, unless the run was stopped meanwhile. The lock is
// held for the whole call, so endBodyTracking waits for a delivery in progress.
void deliverToHost(char* document) {
    std::lock_guard<std::mutex> lock(stateLock);
    if (libraryState.callback != nullptr && !libraryState.exiting) libraryState.callback(document);
}

// The platform's default beep; its result is ignored.
void playDefaultBeep() { MessageBeep(MB_OK); }

bool runIsActive() {
    std::lock_guard<std::mutex> lock(stateLock);
    return libraryState.callback != nullptr && !libraryState.exiting;
}

// The frame and its bodies of one pass, given back when the pass ends, however it ends: a host
// may end the worker thread from inside its callback (an interpreter that shuts down does), and
// the thread is then unwound through here.
struct PassHandles {
    IBodyFrame* frame = nullptr;
    FrameSnapshot snapshot{BODY_COUNT, {}, {}};

    PassHandles() = default;
    PassHandles(const PassHandles&) = delete;
    PassHandles& operator=(const PassHandles&) = delete;
    ~PassHandles() {
        for (IBody*& body : snapshot.bodies) {
            if (body != nullptr) body->Release();
            body = nullptr;
        }
        if (frame != nullptr) frame->Release();
    }
};

// Marks the worker as gone as it leaves its body, returning or unwound.
struct WorkerEndMark {
    ~WorkerEndMark() { libraryState.workerEnded = true; }
};

}  // namespace

bool onWorkerThread() noexcept { return isWorkerThread; }

void trackingWorker() {
    const WorkerEndMark endMark;
    isWorkerThread = true;
    IBodyFrameReader* const reader = libraryState.bodyFrameReader;
    // Polls without pause: a failed acquisition means no new frame yet, and is retried at once.
    while (runIsActive()) {
        PassHandles pass;
        if (FAILED(reader->AcquireLatestFrame(&pass.frame))) continue;
        FrameSnapshot& snapshot = pass.snapshot;
        if (FAILED(pass.frame->get_FloorClipPlane(&snapshot.floorClipPlane))) continue;
        if (FAILED(pass.frame->GetAndRefreshBodyData(BODY_COUNT, snapshot.bodies))) continue;
        // Frame processing writes its lines as they arise; the beep and the delivery follow,
        // in that order, here.
        const FrameOutcome outcome = processBodyFrame(
            snapshot, libraryState.frame, libraryState.documentBuffer, writeInformationLine);
        if (outcome.beep) playDefaultBeep();
        if (outcome.deliver) deliverToHost(libraryState.documentBuffer);
    }
}

QUORVEL_API QuorvelLong beginBodyTracking(BodyFrameCallback callback) try {
    if (onWorkerThread()) return E_ILLEGAL_METHOD_CALL;
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);
    if (libraryState.sensor == nullptr) {
        writeDiagnostic(stderr, "Sensor Not open.\n");
        return E_ABORT;
    }
    if (callback == nullptr) return E_POINTER;
    // One run at a time: starting a second worker would replace the running one.
    if (runIsActive()) return E_ILLEGAL_METHOD_CALL;
    // A run stopped from inside its callback still has its thread and reader.
    endTrackingRun();

    IBodyFrameSource* source = nullptr;
    HRESULT result = libraryState.sensor->get_BodyFrameSource(&source);
    if (SUCCEEDED(result) && source == nullptr) result = E_POINTER;
    if (SUCCEEDED(result)) result = source->OpenReader(&libraryState.bodyFrameReader);
    if (SUCCEEDED(result) && libraryState.bodyFrameReader == nullptr) result = E_POINTER;

    if (SUCCEEDED(result)) {
        holdLibraryForRun();
        std::unique_lock<std::mutex> lock(stateLock);
        libraryState.callback = callback;
        libraryState.frame.beginRun(libraryState.settings);
        libraryState.workerEnded = false;
        try {
            // Started under the lock, so that the worker's first check waits until its handle
            // is stored: a host that exits from inside the first callback finds it there.
            libraryState.worker = std::thread(trackingWorker);
            lock.unlock();
        } catch (const std::system_error&) {
            // No thread: undo the run so that nothing is left open.
            libraryState.callback = nullptr;
            lock.unlock();
            releaseLibraryAfterRun();
            libraryState.bodyFrameReader->Release();
            libraryState.bodyFrameReader = nullptr;
            result = E_OUTOFMEMORY;
        }
    }

    if (source != nullptr) source->Release();
    return result;
} catch (...) {
    // Nothing leaves the library (a system error of a lock, or a runtime that throws).
    return E_UNEXPECTED;
}
