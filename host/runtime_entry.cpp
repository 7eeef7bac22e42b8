#include "runtime_entry.h"

#include <cstdlib>
#include <filesystem>

#include "library_loader.h"
#include "quorvel_library.h"

namespace quorvel::host {

bool loadSensorRuntime(SensorRuntime& runtime, std::string& error) {
    static DynamicLibrary loaded;  // stays loaded until the process ends
    const char* named = std::getenv("QUORVEL_RUNTIME");
    if (named != nullptr && *named != '\0') {
        runtime.path = named;
    } else {
#if defined(_WIN32)
        const char* file = "quorvel_sim.dll";
#else
        const char* file = "libquorvel_sim.so";
#endif
        runtime.path = (std::filesystem::path(defaultLibraryPath()).parent_path() / file).string();
    }
    std::string reason;
    if (!loaded.open(runtime.path, reason)) {
        error = "cannot load the sensor runtime " + runtime.path + ": " + reason;
        return false;
    }
    runtime.getDefaultKinectSensor =
        reinterpret_cast<HRESULT (*)(IKinectSensor**)>(loaded.symbol("GetDefaultKinectSensor"));
    if (runtime.getDefaultKinectSensor == nullptr) {
        error = "the sensor runtime " + runtime.path + " does not export GetDefaultKinectSensor";
        return false;
    }
    runtime.waitDrained = reinterpret_cast<int (*)(int)>(loaded.symbol("quorvelSimWaitDrained"));
    runtime.lastFrameAvailableAt =
        reinterpret_cast<double (*)()>(loaded.symbol("quorvelSimLastFrameAvailableAt"));
    return true;
}

}  // namespace quorvel::host
