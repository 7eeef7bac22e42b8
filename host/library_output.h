// The library writes its informational lines to the process's standard output. While a
// LibraryOutput is active, file descriptor 1 is a pipe whose lines are passed on whole, to
// standard error (when the documents go to standard output, which must then carry documents
// only) or to the original standard output, without breaking the status line.
#pragma once

#include <thread>

namespace quorvel::host {

class LibraryOutput {
public:
    LibraryOutput() = default;
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;
    ~LibraryOutput();

    // Keeps a duplicate of the original standard output and replaces descriptor 1 by the pipe.
    // Returns false (errno set) when a descriptor cannot be made.
    bool start(bool toStandardError);
    // The original standard output, valid after start() until stop().
    int originalOutput() const { return original_; }
    // Flushes what the process still buffers for standard output, passes on the rest and puts
    // the original standard output back.
    void stop();

private:
    void forward(int readEnd, bool toStandardError);

    int original_ = -1;
    std::thread forwarder_;
};

}  // namespace quorvel::host
