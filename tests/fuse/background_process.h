// A program run in the background for one test (quorvel fuse, quorvel track --mqtt), with its
// standard output and error in files; ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running();
    // Sends signal (SIGTERM by default) and waits; returns the exit status (128 + signal if
    // killed). Windows has no signals: there it sends the console's Ctrl-C event.
    int stop(int signal = 15);
    // Ends it at once, as a crash would (SIGKILL; TerminateProcess on Windows), and waits.
    int kill();
    // Waits for the end on its own, up to timeoutMs; -1 if it is still running.
    int wait(int timeoutMs);
    std::string out() const;
    std::string err() const;
    // Waits until standard error contains text, up to timeoutMs.
    bool waitForError(const std::string& text, int timeoutMs);

private:
    std::string folder_;
#ifdef _WIN32
    void* process_ = nullptr;  // the process's handle
    unsigned long id_ = 0;
#else
    pid_t pid_ = -1;
#endif
    int status_ = -1;
};
