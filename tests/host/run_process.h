// Runs a program to its end, with its standard output and error captured.
#pragma once

#include <fstream>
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

// A fresh empty folder for one test's files.
std::string makeTestFolder();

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
