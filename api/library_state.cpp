#include "library_state.h"

#include <chrono>
#include <cstdlib>

#include "runtime_loader.h"

std::mutex lifecycleLock;
std::mutex stateLock;
LibraryState libraryState;

namespace {

// How long a process that exits waits for a host thread inside one of the four functions, or
// for a delivery in progress, before it leaves the run as it is.
constexpr auto kExitWait = std::chrono::seconds(2);

// Takes the lock within the time, or gives up. Polls with try_lock: a timed lock would do, but
// ThreadSanitizer does not follow the one libstdc++ uses. Only a host thread inside one of the
// four functions holds lifecycleLock, so it is soon free.
bool lockWithin(std::mutex& lock, std::chrono::steady_clock::duration time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Run by exit() (or by unloading the library), before the static objects constructed until the
// first openSensor are destroyed: the host's, and the runtime's, whose objects are given back
// here. Waits a bounded time, so that a callback that never returns cannot hold the process.
void endEverythingAtExit() noexcept {
    // On Windows this runs when the DLL is detached. At process exit the worker is gone by
    // then and the runtime's DLL detached before this one: nothing is left to wait for or end.
    if (processIsExiting()) return;
    try {
        if (onWorkerThread()) {
            // exit() called from inside the host's callback: the worker holds stateLock for
            // the delivery. The run is stopped; the thread cannot wait for itself.
            libraryState.exiting = true;
            libraryState.callback = nullptr;
            return;
        }
        if (!lockWithin(lifecycleLock, kExitWait)) return;
        const std::lock_guard<std::mutex> lifecycle(lifecycleLock, std::adopt_lock);
        if (libraryState.worker.joinable()) {
            // Stops the worker without waiting for stateLock, which a worker that delivers
            // frame after frame would hardly ever leave free: it leaves at its next check,
            // after a delivery in progress. One that was ended by its host meanwhile (a thread
            // exit inside the callback) has left already.
            libraryState.exiting = true;
            const auto deadline = std::chrono::steady_clock::now() + kExitWait;
            while (!libraryState.workerEnded.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!libraryState.workerEnded.load()) {
                libraryState.worker.detach();  // a delivery that does not end
                return;
            }
        }
        if (libraryState.sensor != nullptr)
            releaseHeldSensor();
        else
            endTrackingRun();
    } catch (...) {
        // Nothing may leave an exit handler; the process is ending anyway.
    }
}

}  // namespace

void endAtExit() {
    static bool registered = false;
    if (!registered) registered = std::atexit(endEverythingAtExit) == 0;
}

LibraryState::~LibraryState() {
    // The process is exiting (Windows): the worker is gone already, possibly holding stateLock.
    if (processIsExiting()) {
        if (worker.joinable()) worker.detach();
        return;
    }
    if (worker.joinable() && !onWorkerThread())
        endTrackingRun();
    else if (worker.joinable())
        worker.detach();
}
