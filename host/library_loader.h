// Loading a dynamic library and finding its symbols, and reading the environment that names
// them: library_loader_posix.cpp implements it with dlopen, library_loader_windows.cpp with
// LoadLibrary and GetProcAddress.
#pragma once

#include <string>

namespace quorvel::host {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // Stays loaded until the process ends: the library's worker and static state must not
    // vanish under a run that a failure path left behind.
    ~DynamicLibrary() = default;

    // Loads the library at path; on failure returns false and sets error to the system's reason.
    bool open(const std::string& path, std::string& error);
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

// The folder holding the running executable (without a trailing separator), or "." when it
// cannot be found.
std::string executableFolder();

// An environment variable's value as UTF-8, or empty when it is unset (on Windows read as
// the system keeps it, wide, so that any path survives).
std::string environmentText(const char* name);

}  // namespace quorvel::host
