// Under Wine, programs of the build machine (the broker, kill, Python) started from a Windows
// test. Wine runs a file that is not a Windows program, given to CreateProcess, as a program of
// the system under it, but gives no handle on it: what it did is learnt from files it writes.
#pragma once

#include <string>
#include <vector>

// Starts the program (arguments[0] a name of the build machine's) with the arguments given, none
// holding a double quote; false if it could not be started. There is no handle to wait for.
bool startSystemProgram(const std::vector<std::string>& arguments);

struct SystemProgramResult {
    int status = -1;  // its exit status; -1 if it could not be started or did not end in time
    std::string out;
    std::string err;
};

// Runs the program through /bin/sh and a script in folder (a Windows name, the caller's to
// remove), which writes its standard output and error and then its exit status into files
// there, and waits for the status up to timeoutMs.
SystemProgramResult runSystemProgram(const std::vector<std::string>& arguments,
                                     const std::string& folder, int timeoutMs);
