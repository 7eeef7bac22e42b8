// The runtime on Windows: LoadLibrary and GetProcAddress. The beep needs nothing here: the
// library calls user32's MessageBeep, which it imports like any system function.
//
// This file includes <windows.h> and so not sensor_runtime.h (their names clash); it sees the
// runtime's entry function only as an address.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

std::mutex loadLock;
HMODULE runtimeModule = nullptr;  // under loadLock; never freed
void* entryFunction = nullptr;
std::atomic<bool> exiting{false};
HMODULE heldLibrary = nullptr;  // host's thread only

std::int32_t hresultFromSystemError(DWORD error) {
    if (error == 0) error = ERROR_MOD_NOT_FOUND;
    return static_cast<std::int32_t>((error & 0x0000FFFFu) | 0x80070000u);
}

// QUORVEL_RUNTIME, or empty when unset.
std::wstring runtimeFromEnvironment() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(L"QUORVEL_RUNTIME", value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

}  // namespace

// The address of the runtime's GetDefaultKinectSensor, or null with failure set.
void* loadSensorRuntimeEntry(std::int32_t& failure) noexcept {
    try {
        std::lock_guard<std::mutex> lock(loadLock);
        if (entryFunction != nullptr) return entryFunction;
        const std::wstring named = runtimeFromEnvironment();
        // No error dialog for a runtime that cannot be loaded: it is an ordinary failure.
        DWORD previousMode = 0;
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
        // A runtime named by its path has its own folder searched for its dependencies; one named
        // by its file name alone is searched for as the system searches for any DLL.
        const bool hasFolder = named.find_first_of(L"\\/:") != std::wstring::npos;
        HMODULE module = named.empty() ? LoadLibraryW(L"Kinect20.dll")
                         : hasFolder
                             ? LoadLibraryExW(named.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                             : LoadLibraryW(named.c_str());
        const DWORD loadError = GetLastError();
        SetThreadErrorMode(previousMode, nullptr);
        if (module == nullptr) {
            failure = hresultFromSystemError(loadError);
            return nullptr;
        }
        void* entry = reinterpret_cast<void*>(GetProcAddress(module, "GetDefaultKinectSensor"));
        if (entry == nullptr) {
            FreeLibrary(module);
            failure = hresultFromSystemError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        runtimeModule = module;
        entryFunction = entry;
        return entry;
    } catch (...) {
        failure = static_cast<std::int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
        return nullptr;
    }
}

// One more reference to this DLL for the length of a run: FreeLibrary by a host during a run
// then leaves it loaded (the run goes on, as nobody can end it) instead of detaching it under
// the loader lock, where waiting for the worker would deadlock and not waiting would unmap
// its code.
void holdLibraryForRun() noexcept {
    if (heldLibrary != nullptr) return;
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&holdLibraryForRun), &self))
        heldLibrary = self;
}

void releaseLibraryAfterRun() noexcept {
    if (heldLibrary == nullptr) return;
    HMODULE held = heldLibrary;
    heldLibrary = nullptr;
    FreeLibrary(held);  // the host holds its own reference while it calls into the library
}

bool processIsExiting() noexcept { return exiting.load(std::memory_order_acquire); }

// Runs before the static destructors (the C runtime calls it first on detach). A non-null
// `reserved` on detach means the process is exiting rather than the DLL being freed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        exiting.store(true, std::memory_order_release);
    return TRUE;
}
