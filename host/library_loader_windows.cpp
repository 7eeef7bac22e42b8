// LoadLibrary and GetProcAddress. A function is looked up under MSVC's name first and then
// under GCC's, so that the host finds the library whichever compiler built it. Symbols are
// found in the module itself only; the simulated runtime's control functions are looked up in
// the runtime's own module, loaded by name (quorvel_library.cpp).
#include <windows.h>

#include <cstring>
#include <string>

#include "export_names.h"
#include "library_loader.h"

namespace quorvel::host {

namespace {

std::wstring widened(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrowed(const wchar_t* text, std::size_t size) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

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
    // The library's own folder is searched for its dependencies (the runtime's DLL).
    HMODULE module = LoadLibraryExW(widened(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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

}  // namespace quorvel::host
