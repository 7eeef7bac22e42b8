// Runs a program to its end, with its standard output and error captured.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added to the test's own
    bool closedStandardOutput = false;  // standard output is a pipe whose reader has gone
    std::vector<int> closedDescriptors =
        {};  // of 0, 1, 2: closed in the program (out/err stay empty)
};

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

#if defined(_WIN32)
// One argument of a command line as the C runtime's parser reads it back (quotes, and the
// backslashes before them, escaped).
std::string commandLineArgument(const std::string& argument);
// A file created (or emptied) for a child's standard output or error: an inheritable HANDLE.
// Throws std::runtime_error when it cannot be created.
void* inheritableFile(const std::string& path);
#endif

// A fresh empty folder for one test's files, removed with what it holds when the test process
// ends (left behind only by a process that crashes, for a look at what it wrote).
std::string makeTestFolder();

// Removes folder and what it holds when the process ends.
inline void removeWhenTheProcessEnds(const std::string& folder) {
    struct Folders {
        std::mutex lock;
        std::vector<std::string> paths;
        ~Folders() {
            std::error_code ignored;
            for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
        }
    };
    static Folders folders;
    std::lock_guard<std::mutex> hold(folders.lock);
    folders.paths.push_back(folder);
}

// A whole file's bytes, the same on every platform.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
