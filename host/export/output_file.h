// An output file that appears under its name only when it is complete: written to a
// temporary file beside it and renamed over the name by commit(). Destroyed without commit()
// (an error, Ctrl-C), the temporary file is removed and nothing is left as if complete.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::host {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // false with error saying what and where.
    bool open(const std::string& path, std::string& error);
    // Buffered, and written out on a thread of its own while the caller goes on; false with
    // error once a write has failed.
    bool write(std::string_view bytes, std::string& error);
    // Writes what is buffered, closes and renames the file to its name.
    bool commit(std::string& error);
    const std::string& path() const { return path_; }

private:
    bool handOver(std::string& error);
    bool finishWriting(std::string& error);
    void writeQueued();
    void discard();

    // The platform's part (output_file_posix.cpp, output_file_windows.cpp). Errors are the
    // system's codes (errno, GetLastError), 0 for none.
    bool createTemporary(std::string& error);  // temporary_ and file_ beside path_
    unsigned long writeOut(std::string_view bytes);
    unsigned long closeAndRename();  // to disk, closed, renamed over path_
    void closeAndRemove();           // the temporary file closed if open and removed
    static std::string errorText(unsigned long code);

    std::string path_;
    std::string temporary_;
    std::intptr_t file_ = -1;  // a descriptor or a HANDLE
    long long written_ = 0;    // bytes in the file so far (the writer's)
    std::string buffer_;       // being filled

    // Full buffers go to the writer in order; written ones come back to be filled again.
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool closing_ = false;
    unsigned long writeError_ = 0;  // the writer's first failure
};

}  // namespace quorvel::host
