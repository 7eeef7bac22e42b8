// openSensor, endBodyTracking and closeSensor: obtaining, opening, closing and releasing the
// default sensor, and stopping a run.
#include <cmath>
#include <cstdio>

#include "diagnostics.h"
#include "library_state.h"
#include "runtime_loader.h"

namespace {

const char* trueOrFalse(bool value) { return value ? "True" : "False"; }

// The camera height in whole millimetres, truncated toward zero; a product that is not a
// number or lies outside the 32-bit range gives the lowest 32-bit value.
QuorvelLong heightInMillimetres(float metres) {
    const float millimetres = metres * 1000.0f;
    if (std::isnan(millimetres) || millimetres >= 2147483648.0f || millimetres < -2147483648.0f)
        return static_cast<QuorvelLong>(-2147483647 - 1);
    return static_cast<QuorvelLong>(millimetres);
}

}  // namespace

void releaseHeldSensor() {
    endTrackingRun();
    libraryState.sensor->Close();
    libraryState.sensor->Release();
    libraryState.sensor = nullptr;
}

void endTrackingRun() {
    {
        std::lock_guard<std::mutex> lock(stateLock);
        libraryState.callback = nullptr;
    }
    if (libraryState.worker.joinable()) {
        libraryState.worker.join();
        libraryState.worker = std::thread();
        releaseLibraryAfterRun();
        if (libraryState.bodyFrameReader != nullptr) libraryState.bodyFrameReader->Release();
    }
    libraryState.bodyFrameReader = nullptr;
}

QUORVEL_API QuorvelLong openSensor(char tPoseStart, char mirror, char worldSpace) try {
    if (onWorkerThread()) return E_ILLEGAL_METHOD_CALL;
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);

    // A sensor held from an earlier openSensor is closed and given back first.
    if (libraryState.sensor != nullptr) releaseHeldSensor();

    libraryState.frame.cameraHeight = kUnmeasuredHeight;
    // A runtime that cannot be loaded fails like a sensor that cannot be had.
    HRESULT result = S_OK;
    const GetDefaultKinectSensorFunction getDefaultKinectSensor = loadSensorRuntime(result);
    if (getDefaultKinectSensor != nullptr) result = getDefaultKinectSensor(&libraryState.sensor);
    // After the runtime has made its own static objects, so that an exit ends what is held
    // here while they still exist.
    endAtExit();
    if (SUCCEEDED(result) && libraryState.sensor == nullptr) result = E_POINTER;
    if (SUCCEEDED(result)) result = libraryState.sensor->Open();

    if (libraryState.sensor != nullptr && SUCCEEDED(result)) {
        libraryState.settings.tPoseStart = tPoseStart != '\0';
        libraryState.settings.mirror = mirror != 'F';
        libraryState.settings.worldSpace = worldSpace != 'C';
        writeDiagnostic(stdout,
                        "Sensor opened with these settings- Mirror: '%s', T Pose Start: '%s', "
                        "World space: '%s'\n",
                        trueOrFalse(libraryState.settings.mirror),
                        trueOrFalse(libraryState.settings.tPoseStart),
                        trueOrFalse(libraryState.settings.worldSpace));
    }
    if (FAILED(result)) writeDiagnostic(stderr, "Cannot find any sensors.\n");
    return result;
} catch (...) {
    // Nothing leaves the library (a system error of a lock, or a runtime that throws): no
    // sensor could be had.
    writeDiagnostic(stderr, "Cannot find any sensors.\n");
    return E_UNEXPECTED;
}

QUORVEL_API void endBodyTracking() try {
    if (onWorkerThread()) {
        // Inside the host's callback: the worker holds stateLock for the delivery, so the run
        // is stopped here and the worker leaves its loop once the callback returns. The thread
        // and the reader are reaped by the next call on the host's thread.
        libraryState.callback = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);
    endTrackingRun();
} catch (...) {
    // Nothing leaves the library; there is no result to report it in.
}

QUORVEL_API QuorvelLong closeSensor() try {
    // Inside the host's callback the sensor is not closed (the worker is using it): the
    // height is only read.
    if (onWorkerThread()) return heightInMillimetres(libraryState.frame.cameraHeight);
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);
    if (libraryState.sensor != nullptr) releaseHeldSensor();
    libraryState.sensor = nullptr;
    return heightInMillimetres(libraryState.frame.cameraHeight);
} catch (...) {
    // Nothing leaves the library: the height is the result all the same.
    return heightInMillimetres(libraryState.frame.cameraHeight);
}
