// Recordings by name. A name is UTF-8, as the host passes it on every platform; on Windows a
// name that is not valid UTF-8 is taken in the code page, as the system's narrow functions
// would take it (a name from the environment, say). Elsewhere a name is its bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvel::sim {

std::filesystem::path fileName(const std::string& name);
std::FILE* openFile(const std::string& name, const char* mode);

}  // namespace quorvel::sim
