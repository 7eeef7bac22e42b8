// The simulated runtime's entry function under its plain C name, for programs that link the
// simulated runtime directly (its own tests). The library never links a runtime: it finds this
// function by name in the runtime it loads.
#pragma once

#include "sensor_runtime.h"

#if defined(_WIN32) && defined(QUORVEL_BUILDING_RUNTIME)
#define QUORVEL_SIM_ENTRY __declspec(dllexport)
#elif defined(_WIN32)
#define QUORVEL_SIM_ENTRY __declspec(dllimport)
#else
#define QUORVEL_SIM_ENTRY __attribute__((visibility("default")))
#endif

extern "C" {
// Writes the default sensor into *defaultKinectSensor; non-null on success.
QUORVEL_SIM_ENTRY HRESULT GetDefaultKinectSensor(IKinectSensor** defaultKinectSensor);
}

static_assert(std::is_same_v<decltype(&GetDefaultKinectSensor), GetDefaultKinectSensorFunction>);
