// LoadLibrary and GetProcAddress. A function is looked up under MSVC's name first and then
// under GCC's, so that the host finds the library whichever compiler built it. Symbols are
// found in the module itself only; the simulated runtime's control functions are looked up in
// the runtime's own module, loaded by name (quorvel_library.cpp).
#include <windows.h>

#include <cstring>
#include <string>

#include "export_names.h"
#include "library_loader.h"
#include "windows_text.h"

namespace quorvel::host {

namespace {

const char* gccNameOf(const char* name) {
    const struct {
        const char* msvc;
        const char* gcc;
    } names[] = {
        {openSensorName, gccOpenSensorName},
        {beginBodyTrackingName, gccBeginBodyTrackingName},
        {endBodyTrackingName, gccEndBodyTrackingName},
        {closeSensorName, gccCloseSensorName},
    };
    for (const auto& entry : names) {
        if (std::strcmp(entry.msvc, name) == 0) return entry.gcc;
    }
    return nullptr;
}

}  // namespace

bool DynamicLibrary::open(const std::string& path, std::string& error) {
    // No error dialog box for a DLL that cannot be loaded; the caller reports it.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A library named by its path has its own folder searched for its dependencies (the
    // runtime's DLL); one named by its file name alone is searched for as the system searches
    // for any DLL (the program's folder first), which is how the library finds its runtime.
    const std::wstring wide = widened(path);
    const bool hasFolder = wide.find_first_of(L"\\/:") != std::wstring::npos;
    HMODULE module = hasFolder
                         ? LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : LoadLibraryW(wide.c_str());
    SetErrorMode(previousMode);
    if (module == nullptr) {
        error = systemMessage(GetLastError());
        return false;
    }
    handle_ = module;
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    HMODULE module = static_cast<HMODULE>(handle_);
    if (FARPROC found = GetProcAddress(module, name)) return reinterpret_cast<void*>(found);
    if (const char* gccName = gccNameOf(name)) {
        if (FARPROC found = GetProcAddress(module, gccName)) return reinterpret_cast<void*>(found);
    }
    return nullptr;
}

std::string executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return ".";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return ".";
    return narrowed(path.data(), separator);
}

std::string environmentText(const char* name) {
    const std::wstring wideName = widened(name);
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) return narrowed(value.data(), length);
        value.resize(length);
    }
}

}  // namespace quorvel::host
