/*
 * Opens the sensor runtime as a dynamic library and looks up its functions by name. The
 * environment variable is read on each call, and only the sensor entry function is required for
 * success.
 */
#include "runtime_entry.h"

#include <filesystem>

#include "library_loader.h"
#include "quorvel_library.h"

namespace quorvel::host {

bool loadSensorRuntime(SensorRuntime& runtime, std::string& error) {
    static DynamicLibrary loaded;  // stays loaded until the process ends
    runtime.path = environmentText("QUORVEL_RUNTIME");
    if (runtime.path.empty()) {
#if defined(_WIN32)
        runtime.path = "Kinect20.dll";
#else
        runtime.path =
            (std::filesystem::path(defaultLibraryPath()).parent_path() / "libquorvel_sim.so")
                .string();
#endif
    }
    std::string reason;
    if (!loaded.open(runtime.path, reason)) {
        error = "cannot load the sensor runtime " + runtime.path + ": " + reason;
        return false;
    }
    // The symbol comes back untyped, so the cast must match the signature and calling convention
    // of the exported function.
    runtime.getDefaultKinectSensor =
        reinterpret_cast<HRESULT (*)(IKinectSensor**)>(loaded.symbol("GetDefaultKinectSensor"));
    if (runtime.getDefaultKinectSensor == nullptr) {
        error = "the sensor runtime " + runtime.path + " does not export GetDefaultKinectSensor";
        return false;
    }
    // These two may be null without failing the load, so callers must test them before use.
    runtime.waitDrained = reinterpret_cast<int (*)(int)>(loaded.symbol("quorvelSimWaitDrained"));
    runtime.lastFrameAvailableAt =
        reinterpret_cast<double (*)()>(loaded.symbol("quorvelSimLastFrameAvailableAt"));
    return true;
}

}  // namespace quorvel::host
