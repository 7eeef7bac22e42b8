// Where `quorvel record` writes: whole lines only, so that whatever ends a recording (its
// limit, Ctrl-C, a full disk, a closed output, a failing runtime) leaves a valid recording of
// every frame written before. A write that fails part-way is cut back to the last whole line
// where the file allows it.
//   POSIX (record_output_posix.cpp): the file itself, written as the frames arrive.
//   Windows (record_output_windows.cpp): a file beside it, renamed over it when the recording
//   ends, also when it ends in an error, so that a file that was there stays whole until then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::host {

class RecordOutput {
public:
    RecordOutput() = default;
    RecordOutput(const RecordOutput&) = delete;
    RecordOutput& operator=(const RecordOutput&) = delete;
    // When finish() was not called (an error ended the run): ends the file as finish() does,
    // except that on Windows a file that got no line is dropped, leaving what was there.
    ~RecordOutput();

    // path "-": standard output.
    bool open(const std::string& path, std::string& error);
    // Appends one line; on failure error says what and where.
    bool write(std::string_view line, std::string& error);
    // Flushes what was written to the disk and puts the file in its place.
    bool finish(std::string& error);
    // "standard output" or the file's path, for messages.
    const std::string& name() const { return name_; }

private:
    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    bool owned_ = false;         // a file this opened (not standard output)
    std::uint64_t written_ = 0;  // bytes of whole lines
    std::string name_;
    std::string path_;
    std::string partial_;  // Windows: the file beside path_ that is written
};

}  // namespace quorvel::host
