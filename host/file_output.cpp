/*
 * Collects documents in batch_ and writes them to a descriptor on flush(). For a file, open() must
 * succeed before the first flush, while standard output has its descriptor from the start. The
 * first write error is kept in failure_, after which write() and flush() do nothing.
 */
#include "file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json_compact.h"
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>

#include "windows_text.h"
#endif
#include "write_all.h"

namespace quorvel::host {

std::unique_ptr<FileOutput> FileOutput::standardOutput(bool ndjson, std::string& error) {
    // Owning a duplicate lets the destructor close fd_ without closing descriptor 1 itself.
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) {
        error = std::string("cannot use standard output: ") + std::strerror(errno);
        return nullptr;
    }
#if !defined(_WIN32)
    // dup does not carry the close-on-exec flag over; without it a child program would keep the
    // output open.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    return std::unique_ptr<FileOutput>(new FileOutput(fd, "", "standard output", ndjson));
}

std::unique_ptr<FileOutput> FileOutput::file(const std::string& path, bool ndjson) {
    return std::unique_ptr<FileOutput>(new FileOutput(-1, path, path, ndjson));
}

FileOutput::FileOutput(int fd, std::string path, std::string name, bool ndjson)
    : fd_(fd), path_(std::move(path)), name_(std::move(name)), ndjson_(ndjson) {}

FileOutput::~FileOutput() {
    if (fd_ >= 0) close(fd_);
}

bool FileOutput::open(std::string& error) {
    // Standard output is already open here, and a second call does not empty a file again.
    if (fd_ >= 0) return true;
#if defined(_WIN32)
    // Binary: the documents' bytes are the same as on every other platform. By its wide name,
    // as the name is UTF-8.
    fd_ = _wopen(widened(path_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY,
                 _S_IREAD | _S_IWRITE);
#else
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (fd_ < 0) {
        error = "cannot open the output file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void FileOutput::write(const Document& document) {
    if (!failure_.empty()) return;
    if (ndjson_) {
        batch_ += compactJson(document.text());
        batch_ += '\n';
    } else {
        batch_ += document.text();
    }
}

void FileOutput::flush() {
    if (batch_.empty() || !failure_.empty()) return;
    const int problem = writeAllUnless(fd_, batch_, givenUp_);
    batch_.clear();
    // ECANCELED is not recorded as a failure, as giving up after abandon() is intended. The batch
    // is dropped in either case.
    if (problem != 0 && problem != ECANCELED) {
        failure_ = "cannot write documents to " + name_ + ": " + std::strerror(problem);
    }
}

}  // namespace quorvel::host
