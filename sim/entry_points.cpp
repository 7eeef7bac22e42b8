// The runtime's two exported functions, under their plain C names: the default sensor, and the
// platform beep, which counts every call.
#include "recording_loader.h"
#include "sim_entry_points.h"
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#if defined(_WIN32)
#include "beep_import_windows.h"
#endif

using namespace quorvel::sim;

extern "C" QUORVEL_RUNTIME_EXPORT int MessageBeep(UINT uType);

#if defined(_WIN32)
namespace {

int countedBeep(unsigned type) { return MessageBeep(type); }

// The library calls user32's MessageBeep; its imports of it, and the program's, come here so
// that they are counted. The program's are redirected as soon as this runtime is loaded, the
// caller's at each GetDefaultKinectSensor.
[[maybe_unused]] const bool programBeepsCounted =
    (redirectBeepImports(nullptr, &countedBeep), true);

}  // namespace
#endif

extern "C" HRESULT GetDefaultKinectSensor(IKinectSensor** defaultKinectSensor) {
#if defined(_WIN32)
    redirectBeepImports(__builtin_return_address(0), &countedBeep);
#endif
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

// Counted, and heard as the terminal's bell, on every platform alike. Not passed on to user32:
// the system's beep is a windowing call, which connects the process to its desktop; under Wine
// the first one, on a desktop whose desktop process is not running, starts that process and
// waits for it (about 10 s), on the library's worker thread, before the frame's delivery.
extern "C" QUORVEL_RUNTIME_EXPORT int MessageBeep(UINT) {
    simulator().beeps.fetch_add(1, std::memory_order_relaxed);
    if (isatty(fileno(stderr))) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
    return 1;
}
