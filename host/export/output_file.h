// An output file that appears under its name only when it is complete: written to a
// temporary file beside it and renamed over the name by commit(). Destroyed without commit()
// (an error, Ctrl-C), the temporary file is removed and nothing is left as if complete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::host {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // false with error saying what and where.
    bool open(const std::string& path, std::string& error);
    // Buffered; false with error once a write has failed.
    bool write(std::string_view bytes, std::string& error);
    // Writes what is buffered, closes and renames the file to its name.
    bool commit(std::string& error);
    const std::string& path() const { return path_; }

private:
    bool flush(std::string& error);
    void discard();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace quorvel::host
