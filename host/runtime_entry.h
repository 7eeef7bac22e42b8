// The sensor runtime's entry function for commands that read the sensor themselves (record),
// found by name in the runtime library, as the library finds it: QUORVEL_RUNTIME names the
// runtime's file (a file name alone is searched for as the system searches for libraries);
// without it, the vendor's Kinect20.dll on Windows and the simulated runtime beside the library
// elsewhere.
#pragma once

#include <string>

#include "sensor_runtime.h"

namespace quorvel::host {

struct SensorRuntime {
    HRESULT (*getDefaultKinectSensor)(IKinectSensor** sensor) = nullptr;
    // Present only over the simulated runtime (its control API).
    int (*waitDrained)(int timeoutMs) = nullptr;
    double (*lastFrameAvailableAt)() = nullptr;
    std::string path;
};

// Loads the runtime once (it stays loaded); false with error naming the file and the reason.
bool loadSensorRuntime(SensorRuntime& runtime, std::string& error);

}  // namespace quorvel::host
