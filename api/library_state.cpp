#include "library_state.h"

std::mutex stateLock;
LibraryState libraryState;

LibraryState::~LibraryState() {
    if (worker.joinable() && !onWorkerThread()) endTrackingRun();
    else if (worker.joinable()) worker.detach();
}
