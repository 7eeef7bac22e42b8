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
constexpr std::size_t kQueued = 4;  // full buffers waiting for the writer, at most
}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    std::string ignored;
    finishWriting(ignored);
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
    written_ = 0;
    writeErrno_ = 0;
    closing_ = false;
    buffer_.clear();
    buffer_.reserve(kBufferSize + 65536);
    writer_ = std::thread([this] { writeQueued(); });
    return true;
}

// The writer thread: every queued buffer in order, until closing with nothing queued.
void OutputFile::writeQueued() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        const bool failed = writeErrno_ != 0;
        lock.unlock();
        const int written = failed || writeOut(bytes) ? 0 : errno;
        bytes.clear();
        lock.lock();
        if (written != 0) writeErrno_ = written;
        spare_.push_back(std::move(bytes));
        changed_.notify_all();
    }
}

bool OutputFile::writeOut(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
#ifdef __linux__
    // The disk starts on what is written now, so that commit's fsync waits only for the end.
    ::sync_file_range(fd_, written_, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
#endif
    written_ += static_cast<long long>(bytes.size());
    return true;
}

// The buffer goes to the writer; filling goes on in a written one.
bool OutputFile::handOver(std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued || writeErrno_ != 0; });
    if (writeErrno_ != 0) {
        error = "quorvel: cannot write " + path_ + ": " + std::strerror(writeErrno_);
        lock.unlock();
        discard();
        return false;
    }
    queue_.push_back(std::move(buffer_));
    if (spare_.empty()) {
        buffer_ = std::string();
        buffer_.reserve(kBufferSize + 65536);
    } else {
        buffer_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
    return true;
}

// Waits for the writer to write everything queued and end; false with error if it failed.
bool OutputFile::finishWriting(std::string& error) {
    if (!writer_.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
    queue_.clear();
    if (writeErrno_ != 0) {
        error = "quorvel: cannot write " + path_ + ": " + std::strerror(writeErrno_);
        return false;
    }
    return true;
}

bool OutputFile::write(std::string_view bytes, std::string& error) {
    if (fd_ < 0) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    buffer_.append(bytes);
    return buffer_.size() < kBufferSize || handOver(error);
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    if ((!buffer_.empty() && !handOver(error))) return false;
    if (!finishWriting(error)) {
        discard();
        return false;
    }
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
