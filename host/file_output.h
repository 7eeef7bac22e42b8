// The documents to standard output or to a file, exactly as delivered, one after another, or
// with --ndjson each as one compact line.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "output.h"

namespace quorvel::host {

class FileOutput : public Output {
public:
    // Standard output: a duplicate of descriptor 1 is taken now, before the library's lines
    // are moved off it. null with error when that fails.
    static std::unique_ptr<FileOutput> standardOutput(bool ndjson, std::string& error);
    // A file, created or emptied only in open(), once the run can start.
    static std::unique_ptr<FileOutput> file(const std::string& path, bool ndjson);

    ~FileOutput() override;

    bool open(std::string& error) override;
    void write(const Document& document) override;
    void flush() override;
    std::string failure() const override { return failure_; }
    void abandon() override { givenUp_ = true; }

private:
    FileOutput(int fd, std::string path, std::string name, bool ndjson);

    int fd_;
    const std::string path_;  // empty: standard output
    const std::string name_;  // in messages
    const bool ndjson_;
    std::string batch_;
    std::string failure_;
    std::atomic<bool> givenUp_{false};
};

}  // namespace quorvel::host
