// Choosing the runtime that the library loads, as a user does: through QUORVEL_RUNTIME.
#pragma once

#include <string>

// The runtime's file name on this platform: libNAME.so or NAME.dll.
std::string runtimeFileName(const std::string& name);
// The path of `file` in the folder of the running test program.
std::string besideTest(const std::string& file);
// Sets QUORVEL_RUNTIME, which the library reads when it loads its runtime.
void useRuntime(const std::string& path);
