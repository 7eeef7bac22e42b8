/*
 * Turns names into paths and open files. On Windows both go through one conversion to UTF-16, so a
 * name means the same file to each; elsewhere the bytes pass unchanged.
 */
#include "file_names.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quorvel::sim {

#if defined(_WIN32)
namespace {

std::wstring wide(const std::string& name) {
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    UINT page = CP_UTF8;
    // Makes invalid bytes fail with length 0, which triggers the code-page fallback below; without
    // it they would be replaced silently.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = MultiByteToWideChar(page, flags, name.data(), size, nullptr, 0);
    if (length == 0) {
        page = CP_ACP;
        flags = 0;
        length = MultiByteToWideChar(page, flags, name.data(), size, nullptr, 0);
    }
    // The size was passed explicitly, so length counts no terminator; wstring adds its own.
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(page, flags, name.data(), size, text.data(), length);
    return text;
}

}  // namespace

std::filesystem::path fileName(const std::string& name) {
    return std::filesystem::path(wide(name));
}

std::FILE* openFile(const std::string& name, const char* mode) {
    return _wfopen(wide(name).c_str(), wide(mode).c_str());
}
#else
std::filesystem::path fileName(const std::string& name) { return std::filesystem::path(name); }

std::FILE* openFile(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}
#endif

}  // namespace quorvel::sim
