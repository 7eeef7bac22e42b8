// beginBodyTracking and the worker thread: opening a reader, starting the run, and the frame
// loop that hands every new body frame to frame processing.
#include <cstdio>
#include <system_error>

#include "diagnostics.h"
#include "frame_processing.h"
#include "library_state.h"

namespace {

thread_local bool isWorkerThread = false;

// Delivers a finished document to the host, unless the run was stopped meanwhile. The lock is
// held for the whole call, so endBodyTracking waits for a delivery in progress.
void deliverToHost(char* document) {
    std::lock_guard<std::mutex> lock(stateLock);
    if (libraryState.callback != nullptr) libraryState.callback(document);
}

bool runIsActive() {
    std::lock_guard<std::mutex> lock(stateLock);
    return libraryState.callback != nullptr;
}

}  // namespace

bool onWorkerThread() noexcept { return isWorkerThread; }

void trackingWorker() {
    isWorkerThread = true;
    IBodyFrameReader* const reader = libraryState.bodyFrameReader;
    // Polls without pause: a failed acquisition means no new frame yet, and is retried at once.
    while (runIsActive()) {
        IBodyFrame* frame = nullptr;
        if (FAILED(reader->AcquireLatestFrame(&frame))) continue;

        FrameSnapshot snapshot{BODY_COUNT, {}, {}};
        if (SUCCEEDED(frame->get_FloorClipPlane(&snapshot.floorClipPlane))) {
            if (SUCCEEDED(frame->GetAndRefreshBodyData(BODY_COUNT, snapshot.bodies)))
                processBodyFrame(snapshot, libraryState.frame, libraryState.documentBuffer,
                                 deliverToHost);
            for (IBody*& body : snapshot.bodies) {
                if (body != nullptr) body->Release();
                body = nullptr;
            }
        }
        if (frame != nullptr) frame->Release();
    }
}

QUORVEL_API QuorvelLong beginBodyTracking(BodyFrameCallback callback) {
    if (onWorkerThread()) return E_ILLEGAL_METHOD_CALL;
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
        {
            std::lock_guard<std::mutex> lock(stateLock);
            libraryState.callback = callback;
            libraryState.frame.beginRun(libraryState.settings);
        }
        try {
            libraryState.worker = std::thread(trackingWorker);
        } catch (const std::system_error&) {
            // No thread: undo the run so that nothing is left open.
            {
                std::lock_guard<std::mutex> lock(stateLock);
                libraryState.callback = nullptr;
            }
            libraryState.bodyFrameReader->Release();
            libraryState.bodyFrameReader = nullptr;
            result = E_OUTOFMEMORY;
        }
    }

    if (source != nullptr) source->Release();
    return result;
}
