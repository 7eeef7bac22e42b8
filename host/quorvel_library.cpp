#include "quorvel_library.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "export_names.h"
#include "quorvel_sim.h"
#include "utf8_path.h"

namespace quorvel::host {

namespace {

#if defined(_WIN32)
constexpr const char* simulatorFileName = "quorvel_sim.dll";
#else
constexpr const char* simulatorFileName = "libquorvel_sim.so";
#endif

template <typename Function>
void bind(const DynamicLibrary& loaded, const char* name, Function& function) {
    function = reinterpret_cast<Function>(loaded.symbol(name));
}

// The control functions, by their C names, from one loaded module; false unless all are there.
bool bindSimulator(const DynamicLibrary& module, SimulatorControl& simulator) {
    // The types come from the header.
    simulator.load = reinterpret_cast<decltype(&quorvelSimLoad)>(module.symbol("quorvelSimLoad"));
    simulator.setPacing =
        reinterpret_cast<decltype(&quorvelSimSetPacing)>(module.symbol("quorvelSimSetPacing"));
    simulator.setLoop =
        reinterpret_cast<decltype(&quorvelSimSetLoop)>(module.symbol("quorvelSimSetLoop"));
    simulator.waitDrained =
        reinterpret_cast<decltype(&quorvelSimWaitDrained)>(module.symbol("quorvelSimWaitDrained"));
    simulator.framesServed = reinterpret_cast<decltype(&quorvelSimFramesServed)>(
        module.symbol("quorvelSimFramesServed"));
    simulator.beepCount =
        reinterpret_cast<decltype(&quorvelSimBeepCount)>(module.symbol("quorvelSimBeepCount"));
    simulator.recordingDurationMs = reinterpret_cast<decltype(&quorvelSimRecordingDurationMs)>(
        module.symbol("quorvelSimRecordingDurationMs"));
    if (simulator.present()) return true;
    simulator = SimulatorControl{};
    return false;
}

// The sensor runtime the library plays through, when it is the simulated one: found by name,
// as the library finds it: QUORVEL_RUNTIME when set, else (not on Windows) the simulated
// runtime beside the library. Loading it here gives the same module the library uses (the
// system loads a module once). Found through the library's own handle first, which covers a runtime
// the library is linked against.
void bindSimulatorByName(const DynamicLibrary& library, const std::string& libraryPath,
                         SimulatorControl& simulator) {
    if (bindSimulator(library, simulator)) return;
    std::vector<std::string> candidates;
    if (std::string runtime = environmentText("QUORVEL_RUNTIME"); !runtime.empty())
        candidates.push_back(std::move(runtime));
#if !defined(_WIN32)
    // Not on Windows: there the library's default runtime is the vendor's Kinect20.dll, so a
    // simulated runtime beside it is not the one it plays through.
    std::error_code ignored;
    const std::filesystem::path beside =
        std::filesystem::path(libraryPath).parent_path() / simulatorFileName;
    if (std::filesystem::exists(beside, ignored)) candidates.push_back(beside.string());
#else
    (void)libraryPath;
#endif
    for (const std::string& candidate : candidates) {
        // Stays loaded until the process ends, as the library does.
        static std::vector<std::unique_ptr<DynamicLibrary>> runtimes;
        auto runtime = std::make_unique<DynamicLibrary>();
        std::string reason;
        if (!runtime->open(candidate, reason)) continue;
        const bool found = bindSimulator(*runtime, simulator);
        runtimes.push_back(std::move(runtime));
        if (found) return;
    }
}

}  // namespace

bool SimulatorControl::present() const {
    return load != nullptr && setPacing != nullptr && setLoop != nullptr &&
           waitDrained != nullptr && framesServed != nullptr && beepCount != nullptr;
}

bool bindQuorvelLibrary(DynamicLibrary& loaded, const std::string& path, QuorvelLibrary& library,
                        std::string& error) {
    std::string reason;
    if (!loaded.open(path, reason)) {
        // The system's reason usually starts with the path again.
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        error = "cannot load the library " + path + ": " + reason;
        return false;
    }
    library.path = path;
    bind(loaded, openSensorName, library.openSensor);
    bind(loaded, beginBodyTrackingName, library.beginBodyTracking);
    bind(loaded, endBodyTrackingName, library.endBodyTracking);
    bind(loaded, closeSensorName, library.closeSensor);
    const struct {
        const char* function;
        const char* symbol;
        bool found;
    } exports[] = {
        {"openSensor", openSensorName, library.openSensor != nullptr},
        {"beginBodyTracking", beginBodyTrackingName, library.beginBodyTracking != nullptr},
        {"endBodyTracking", endBodyTrackingName, library.endBodyTracking != nullptr},
        {"closeSensor", closeSensorName, library.closeSensor != nullptr},
    };
    for (const auto& entry : exports) {
        if (!entry.found) {
            error = "the library " + path + " does not export " + entry.function + " (symbol " +
                    entry.symbol + ")";
            return false;
        }
    }

    // The control names are C names, the same on every platform.
    bindSimulatorByName(loaded, path, library.simulator);
    return true;
}

std::string defaultLibraryPath() {
    // Beside the executable in a build tree; in an installed tree the library is in the library
    // folder beside the host's.
    const std::string beside = executableFolder() + "/" + libraryFileName;
    const std::string installed =
        executableFolder() + "/" + QUORVEL_INSTALLED_LIBRARY_DIR + "/" + libraryFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(pathOf(beside), ignored) &&
        std::filesystem::exists(pathOf(installed), ignored))
        return installed;
    return beside;
}

}  // namespace quorvel::host
