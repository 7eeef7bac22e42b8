#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "system_program.h"
#include "wine_paths.h"

namespace {

std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Wine starts such a program outside its own processes and leaves PROCESS_INFORMATION holding
// whatever its stack held (a "thread handle" of 0x5c, a process id in the billions): those are
// not handles of this process, and closing them closed others of its (a connection's thread,
// whose join then waited for ever), so they are left alone.
bool startSystemProgram(const std::vector<std::string>& arguments) {
    const std::string program = windowsPathOf(arguments[0]);
    if (program.empty()) return false;
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (argument.find('"') != std::string::npos) return false;
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += "\"" + argument + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    return CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process) != 0;
}

SystemProgramResult runSystemProgram(const std::vector<std::string>& arguments,
                                     const std::string& folder, int timeoutMs) {
    SystemProgramResult result;
    const std::string systemFolder = systemPathOf(folder);
    if (systemFolder.empty()) {
        result.err = "no system name for " + folder;
        return result;
    }
    const std::string statusFile = folder + "\\status";
    DeleteFileA(statusFile.c_str());
    // A script in the folder (its quotes would not survive the command line); the status
    // appears whole (renamed into place), after both outputs are closed.
    std::ofstream(folder + "\\run.sh", std::ios::binary)
        << "cd \"$1\" || exit 1\nshift\n\"$@\" >out 2>err\n"
           "echo $? >status.new && mv status.new status\n";
    std::vector<std::string> command = {"/bin/sh", systemFolder + "/run.sh", systemFolder};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!startSystemProgram(command)) {
        result.err = "cannot start " + arguments[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GetFileAttributesA(statusFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.err = arguments[0] + " did not end within " + std::to_string(timeoutMs) + " ms";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = std::stoi(contents(statusFile));
    result.out = contents(folder + "\\out");
    result.err = contents(folder + "\\err");
    return result;
}
