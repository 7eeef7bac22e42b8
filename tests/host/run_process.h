// Runs a program to its end, with its standard output and error captured.
#pragma once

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
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
