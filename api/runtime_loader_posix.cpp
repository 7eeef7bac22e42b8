// The runtime on POSIX systems: dlopen and dlsym. There is no system beep here: the library's
// MessageBeep passes the call on to the runtime's MessageBeep when the runtime exports one
// (the simulated runtime counts it and rings the terminal's bell), and does nothing otherwise.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "runtime_loader.h"

namespace {

using BeepFunction = int (*)(UINT uType);

std::mutex loadLock;
void* runtimeModule = nullptr;  // under loadLock; never closed
GetDefaultKinectSensorFunction entryFunction = nullptr;
std::atomic<BeepFunction> runtimeBeep{nullptr};

const char kSimulatedRuntimeFile[] = "libquorvel_sim.so";

// The simulated runtime's file in this library's own folder.
std::string runtimeBesideLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&runtimeBesideLibrary), &info) == 0 ||
        info.dli_fname == nullptr)
        return kSimulatedRuntimeFile;
    const std::string library = info.dli_fname;
    const auto slash = library.rfind('/');
    if (slash == std::string::npos) return std::string("./") + kSimulatedRuntimeFile;
    return library.substr(0, slash + 1) + kSimulatedRuntimeFile;
}

}  // namespace

GetDefaultKinectSensorFunction loadSensorRuntime(HRESULT& failure) noexcept {
    try {
        std::lock_guard<std::mutex> lock(loadLock);
        if (entryFunction != nullptr) return entryFunction;
        const char* named = std::getenv("QUORVEL_RUNTIME");
        const std::string path =
            named != nullptr && *named != '\0' ? std::string(named) : runtimeBesideLibrary();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            failure = kRuntimeNotLoaded;
            return nullptr;
        }
        auto entry = reinterpret_cast<GetDefaultKinectSensorFunction>(
            dlsym(module, kGetDefaultKinectSensorName));
        if (entry == nullptr) {
            dlclose(module);
            failure = kRuntimeEntryMissing;
            return nullptr;
        }
        runtimeModule = module;
        entryFunction = entry;
        runtimeBeep.store(reinterpret_cast<BeepFunction>(dlsym(module, "MessageBeep")),
                          std::memory_order_release);
        return entry;
    } catch (...) {
        failure = E_OUTOFMEMORY;
        return nullptr;
    }
}

// The platform's MessageBeep, as the library calls it (platform_beep.h); hidden, so that
// it never stands in for a runtime's exported one.
extern "C" __attribute__((visibility("hidden"))) int MessageBeep(UINT uType) {
    const BeepFunction beep = runtimeBeep.load(std::memory_order_acquire);
    return beep != nullptr ? beep(uType) : 1;
}

// dlclose runs no code under a loader lock that the worker needs to end, so a library unloaded
// during a run ends the run in its destructor (library_state.cpp) and needs no hold here.
void holdLibraryForRun() noexcept {}
void releaseLibraryAfterRun() noexcept {}
bool processIsExiting() noexcept { return false; }
