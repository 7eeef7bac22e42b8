// The runtime's two exported functions: the default sensor and the platform beep.
#include "platform_beep.h"
#include "recording_loader.h"
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace quorvel::sim;

#if defined(_WIN32)
namespace quorvel::sim {
int platformMessageBeep(UINT uType);  // platform_beep_windows.cpp
}
#endif

extern "C" QUORVEL_RUNTIME_API HRESULT GetDefaultKinectSensor(IKinectSensor** defaultKinectSensor) {
    Simulator& sim = simulator();
    if (HRESULT code = sim.takeFailure(kOpGetDefaultSensor)) return code;
    if (!defaultKinectSensor) return E_POINTER;
    bool apiLoaded;
    {
        std::lock_guard lock(sim.mutex);
        apiLoaded = sim.apiRecording != nullptr;
    }
    // The environment's recording counts only while nothing was loaded through the API.
    std::shared_ptr<const Recording> fromEnvironment;
    if (!apiLoaded) {
        const char* path = std::getenv("QUORVEL_SIM_RECORDING");
        if (path && *path) {
            std::string error;
            fromEnvironment = loadRecording(path, error);
            if (!fromEnvironment) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return E_FAIL;
            }
        }
    }
    std::lock_guard lock(sim.mutex);
    if (!apiLoaded) sim.envRecording = std::move(fromEnvironment);
    *defaultKinectSensor = sim.handOut(sim.sensors);
    return S_OK;
}

extern "C" QUORVEL_RUNTIME_API int MessageBeep(UINT uType) {
    simulator().beeps.fetch_add(1, std::memory_order_relaxed);
#if defined(_WIN32)
    // Counted, then played by the system as the library asked.
    return platformMessageBeep(uType);
#else
    (void)uType;
    if (isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
    return 1;
#endif
}
