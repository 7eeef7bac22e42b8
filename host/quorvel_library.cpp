#include "quorvel_library.h"

#include <filesystem>
#include <system_error>

#include "export_names.h"
#include "quorvel_sim.h"

namespace quorvel::host {

namespace {

template <typename Function>
void bind(const DynamicLibrary& loaded, const char* name, Function& function) {
  function = reinterpret_cast<Function>(loaded.symbol(name));
}

}  // namespace

bool SimulatorControl::present() const {
  return load != nullptr && setPacing != nullptr && setLoop != nullptr && waitDrained != nullptr &&
         framesServed != nullptr && beepCount != nullptr;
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

  // The control names are C names, the same on every platform; the types come from the header.
  SimulatorControl& simulator = library.simulator;
  simulator.load = reinterpret_cast<decltype(&quorvelSimLoad)>(loaded.symbol("quorvelSimLoad"));
  simulator.setPacing =
      reinterpret_cast<decltype(&quorvelSimSetPacing)>(loaded.symbol("quorvelSimSetPacing"));
  simulator.setLoop =
      reinterpret_cast<decltype(&quorvelSimSetLoop)>(loaded.symbol("quorvelSimSetLoop"));
  simulator.waitDrained =
      reinterpret_cast<decltype(&quorvelSimWaitDrained)>(loaded.symbol("quorvelSimWaitDrained"));
  simulator.framesServed = reinterpret_cast<decltype(&quorvelSimFramesServed)>(
      loaded.symbol("quorvelSimFramesServed"));
  simulator.beepCount =
      reinterpret_cast<decltype(&quorvelSimBeepCount)>(loaded.symbol("quorvelSimBeepCount"));
  simulator.recordingDurationMs = reinterpret_cast<decltype(&quorvelSimRecordingDurationMs)>(
      loaded.symbol("quorvelSimRecordingDurationMs"));
  if (!simulator.present()) simulator = SimulatorControl{};
  return true;
}

std::string defaultLibraryPath() {
  // Beside the executable in a build tree; in an installed tree the library is in the library
  // folder beside the host's.
  const std::string beside = executableFolder() + "/" + libraryFileName;
  const std::string installed =
      executableFolder() + "/" + QUORVEL_INSTALLED_LIBRARY_DIR + "/" + libraryFileName;
  std::error_code ignored;
  if (!std::filesystem::exists(beside, ignored) && std::filesystem::exists(installed, ignored))
    return installed;
  return beside;
}

}  // namespace quorvel::host
