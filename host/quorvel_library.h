// The library's four functions, and the simulated runtime's control functions when the
// library runs over it, bound by name at run time.
#pragma once

#include <cstdint>
#include <string>

#include "library_loader.h"

namespace quorvel::host {

using BodyFrameCallback = void (*)(char*);

struct SimulatorControl {
    int (*load)(const char* path) = nullptr;
    void (*setPacing)(int mode) = nullptr;
    void (*setLoop)(int on) = nullptr;
    int (*waitDrained)(int timeoutMs) = nullptr;
    int (*framesServed)() = nullptr;
    int (*beepCount)() = nullptr;
    double (*recordingDurationMs)() = nullptr;  // optional: for the progress line only

    // All of them were found; a vendor runtime has none of them.
    bool present() const;
};

struct QuorvelLibrary {
    std::string path;
    std::int32_t (*openSensor)(char tPoseStart, char mirror, char worldSpace) = nullptr;
    std::int32_t (*beginBodyTracking)(BodyFrameCallback callback) = nullptr;
    void (*endBodyTracking)() = nullptr;
    std::int32_t (*closeSensor)() = nullptr;
    SimulatorControl simulator;
};

// Loads the library at path and binds its functions. On failure returns false with error set
// to a message naming the library and, for a missing export, the function and its symbol.
bool bindQuorvelLibrary(DynamicLibrary& loaded, const std::string& path, QuorvelLibrary& library,
                        std::string& error);

// The default place of the library: beside the host's own executable.
std::string defaultLibraryPath();

}  // namespace quorvel::host
