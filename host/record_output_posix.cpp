/*
 * Writes lines straight to the target descriptor, with no buffer in between. open picks standard
 * output or opens the file, write counts whole lines in written_, and finish syncs and closes.
 * Only a descriptor opened here is owned; finish and the destructor leave standard output open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_output.h"

namespace quorvel::host {

bool RecordOutput::open(const std::string& path, std::string& error) {
    name_ = path == "-" ? "standard output" : path;
    path_ = path;
    if (path == "-") {
        handle_ = STDOUT_FILENO;
        return true;
    }
    // O_TRUNC empties an existing file here, before the first line arrives.
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle_ < 0) {
        error = "cannot open the output file " + path + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

RecordOutput::~RecordOutput() {
    // finish sets handle_ to -1, so a finished file is not closed twice.
    if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool RecordOutput::write(std::string_view line, std::string& error) {
    const int fd = static_cast<int>(handle_);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before the cleanup calls, which may change errno. A return of 0 sets no errno,
            // so EIO stands for it.
            const int reason = n < 0 ? errno : EIO;
            if (done > 0 && ::ftruncate(fd, static_cast<off_t>(written_)) == 0) {
                ::lseek(fd, static_cast<off_t>(written_), SEEK_SET);
            }
            error = "cannot write " + name_ + ": " + std::strerror(reason);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Counted only once the whole line is out, so written_ marks a line boundary.
    written_ += line.size();
    return true;
}

bool RecordOutput::finish(std::string& error) {
    if (!owned_) return true;
    const int fd = static_cast<int>(handle_);
    // EINVAL comes from targets that cannot be synced, such as a pipe, and does not count as a
    // failure.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    // Saved because close may overwrite errno.
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    handle_ = -1;
    if (!synced || !closed) {
        error = "cannot write " + name_ + ": " + std::strerror(synced ? errno : syncError);
        return false;
    }
    return true;
}

}  // namespace quorvel::host
