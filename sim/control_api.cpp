// The control API of quorvel_sim.h: what plays, how it is paced, and the counters.
#include "quorvel_sim.h"

#include "c_api_guard.h"
#include "recording_loader.h"
#include "simulator.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>

using namespace quorvel::sim;

extern "C" {

// These functions let a host steer the simulated runtime and read its counters, all through the
// one object that simulator() returns. Setters and run queries hold that object's mutex while they
// touch its fields, whereas the four plain counters are loaded without it. Bodies that run inside
// guarded() turn an exception into a stderr line and a fixed failure result. Loading, pacing and
// looping only store settings here; progress is read back from currentRun.
int quorvelSimLoad(const char* path) {
    return guarded("quorvelSimLoad", 1, [&]() -> int {
        if (!path) {
            std::fprintf(stderr, "quorvelSimLoad: no path given\n");
            return 1;
        }
        // The file is loaded before the mutex is taken, so slow reading holds up no other user of
        // the simulator. A failed load returns before the assignment, leaving the earlier
        // recording in place.
        std::string error;
        std::shared_ptr<const Recording> recording = loadRecording(path, error);
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        sim.apiRecording = std::move(recording);
        return 0;
    });
}

void quorvelSimUseDefault(void) {
    guarded("quorvelSimUseDefault", [&] {
        std::shared_ptr<const Recording> recording = defaultSession();
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        sim.apiRecording = std::move(recording);
    });
}

void quorvelSimSetPacing(int mode) {
    guarded("quorvelSimSetPacing", [&] {
        // An unknown mode is reported and dropped, so the pacing set before stays in force.
        if (mode != QUORVEL_SIM_STEPPED && mode != QUORVEL_SIM_REALTIME) {
            std::fprintf(
                stderr,
                "quorvelSimSetPacing: unknown pacing %d (0 stepped, 1 real time); ignored\n", mode);
            return;
        }
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        sim.apiPacing = mode;
    });
}

void quorvelSimSetLoop(int on) {
    guarded("quorvelSimSetLoop", [&] {
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        sim.loop = on != 0;
    });
}

int quorvelSimWaitDrained(int timeoutMs) {
    return guarded("quorvelSimWaitDrained", 0, [&]() -> int {
        Simulator& sim = simulator();
        std::unique_lock lock(sim.mutex);
        // Having no run counts as not drained, so a caller may start waiting before a run exists.
        // The wait releases the mutex while it sleeps, which lets other threads change the run.
        auto drained = [&] { return sim.currentRun && sim.currentRun->drained; };
        // A negative timeout waits without limit. Zero checks the present state once, and 0 comes
        // back on a timeout as well as on an exception.
        if (timeoutMs < 0) {
            sim.changed.wait(lock, drained);
            return 1;
        }
        return sim.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), drained) ? 1 : 0;
    });
}

double quorvelSimRecordingDurationMs(void) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return guarded("quorvelSimRecordingDurationMs", none, [&]() -> double {
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        const Recording* recording = sim.apiRecording.get();
        if (!recording) return none;
        if (recording->availableAt.empty()) return 0.0;
        const double last = recording->availableAt.back();
        // With last = -5 the result is 0; an infinite or NaN time gives NaN, the same answer as
        // having no recording.
        return std::isfinite(last) ? std::fmax(last, 0.0) : none;
    });
}

int quorvelSimFramesServed(void) {
    return guarded("quorvelSimFramesServed", 0, [&]() -> int {
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        return sim.currentRun ? sim.currentRun->served : 0;
    });
}

int quorvelSimBeepCount(void) { return simulator().beeps.load(); }

int quorvelSimLiveObjects(void) { return simulator().liveObjects.load(); }

int quorvelSimReleaseErrors(void) { return simulator().releaseErrors.load(); }

int quorvelSimNotImplementedCalls(void) { return simulator().notImplementedCalls.load(); }

void quorvelSimFailNext(const char* operation, int code) {
    guarded("quorvelSimFailNext", [&] {
        // The position of a name is its index into failNext, so this order must match the
        // operation numbering used there.
        static const char* const names[kOpCount] = {"GetDefaultKinectSensor", "Open",
                                                    "get_BodyFrameSource", "OpenReader"};
        int op = -1;
        for (int k = 0; k < kOpCount; ++k) {
            if (operation && std::strcmp(operation, names[k]) == 0) op = k;
        }
        if (op < 0) {
            std::fprintf(stderr, "quorvelSimFailNext: unknown operation \"%s\"; ignored\n",
                         operation ? operation : "(null)");
            return;
        }
        // Only negative codes count as HRESULT failures, for example 0x80004005, which is
        // -2147467259 as an int. Zero is also what a reset writes to clear an entry.
        if (code >= 0) {
            std::fprintf(stderr,
                         "quorvelSimFailNext: code %d for \"%s\" is not a failure; ignored\n", code,
                         operation);
            return;
        }
        Simulator& sim = simulator();
        std::lock_guard lock(sim.mutex);
        sim.failNext[op] = code;
    });
}

void quorvelSimReset(void) {
    guarded("quorvelSimReset", [&] {
        Simulator& sim = simulator();
        // These locals are declared before the lock, so they are destroyed after it is released.
        // The run and recordings moved into them are therefore let go without the mutex held.
        std::shared_ptr<Run> run;
        std::shared_ptr<const Recording> api, env;
        std::lock_guard lock(sim.mutex);
        int live = sim.liveObjects.load();
        if (live != 0) {
            std::fprintf(stderr, "quorvelSimReset: refused, %d runtime objects are still live\n",
                         live);
            return;
        }
        run = std::move(sim.currentRun);
        api = std::move(sim.apiRecording);
        env = std::move(sim.envRecording);
        // quorvelSimSetPacing accepts only 0 and 1, so -1 is a value it can never store.
        sim.apiPacing = -1;
        sim.loop = false;
        for (HRESULT& code : sim.failNext) code = 0;
        sim.releaseErrors.store(0);
        sim.beeps.store(0);
        sim.notImplementedCalls.store(0);
    });
}

}  // extern "C"
