/*
 * Turns a bare library name into a path beside the test program and puts it in the process
 * environment. Tests that choose a runtime chain the three calls in that order, before openSensor.
 */
#include "runtime_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

std::string runtimeFileName(const std::string& name) {
#if defined(_WIN32)
    return name + ".dll";
#else
    return "lib" + name + ".so";
#endif
}

std::string besideTest(const std::string& file) {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1) + file;
#else
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminator, so its length bounds the string. On failure the string is
    // empty, rfind gives npos, npos + 1 wraps to 0, and the bare file name is returned.
    std::string program(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    return program.substr(0, program.rfind('/') + 1) + file;
#endif
}

void useRuntime(const std::string& path) {
#if defined(_WIN32)
    SetEnvironmentVariableA("QUORVEL_RUNTIME", path.c_str());
#else
    setenv("QUORVEL_RUNTIME", path.c_str(), 1);
#endif
}
