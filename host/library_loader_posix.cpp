#include "library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quorvel::host {

bool DynamicLibrary::open(const std::string& path, std::string& error) {
    // RTLD_NOW: a library whose dependencies cannot be bound fails here, not in the middle of
    // a run. Symbol lookup through the handle also searches its dependencies, which is where
    // the simulated runtime's control functions live.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown error";
        return false;
    }
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string result(path, static_cast<std::size_t>(length));
    const auto slash = result.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : result.substr(0, slash);
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace quorvel::host
