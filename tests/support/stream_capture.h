// Captures what the process writes to standard output or standard error (at the descriptor,
// so the library's lines are caught however they are written) while an object lives.
#pragma once

#include <string>

class StreamCapture {
public:
    explicit StreamCapture(int fd);  // 1 or 2
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Everything written since the capture began; stops the capture.
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    bool finished_ = false;
};
