/*
 * Looks up Wine's two path conversions in kernel32.dll at run time, once for each direction, so
 * that the program still links and starts where they do not exist. Each wrapper converts between
 * UTF-8 and UTF-16 around the call.
 */
#include <windows.h>

#include "wine_paths.h"

namespace {

template <typename Function>
Function wineFunction(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

}  // namespace

std::string windowsPathOf(const std::string& systemPath) {
    using Convert = WCHAR*(CDECL*)(const char*);
    static const Convert convert = wineFunction<Convert>("wine_get_dos_file_name");
    WCHAR* wide = convert ? convert(systemPath.c_str()) : nullptr;
    if (wide == nullptr) return {};
    char path[MAX_PATH * 4] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, sizeof path, nullptr, nullptr);
    // Wine allocates the result on the process heap, so it goes back there once its text has been
    // converted.
    HeapFree(GetProcessHeap(), 0, wide);
    return path;
}

std::string systemPathOf(const std::string& windowsPath) {
    using Convert = char*(CDECL*)(const WCHAR*);
    static const Convert convert = wineFunction<Convert>("wine_get_unix_file_name");
    WCHAR wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_UTF8, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
    char* path = convert ? convert(wide) : nullptr;
    if (path == nullptr) return {};
    std::string text = path;
    HeapFree(GetProcessHeap(), 0, path);
    return text;
}
