#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel::host {
namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = path;
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".partial-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = "quorvel: cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd_, 0644);
    temporary_ = name.data();
    buffer_.reserve(kBufferSize + 65536);
    return true;
}

bool OutputFile::flush(std::string& error) {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "quorvel: cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
            discard();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool OutputFile::write(std::string_view bytes, std::string& error) {
    if (fd_ < 0) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    buffer_.append(bytes);
    return buffer_.size() < kBufferSize || flush(error);
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    if (!flush(error)) return false;
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        error = "quorvel: cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "quorvel: cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace quorvel::host
