// The temporary file through POSIX: mkstemp beside the name, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output_file.h"

namespace quorvel::host {

bool OutputFile::createTemporary(std::string& error) {
    std::vector<char> name(path_.begin(), path_.end());
    const char suffix[] = ".partial-XXXXXX";
    // sizeof counts the terminating null that mkstemp needs. It replaces the six X in place, so
    // name then holds the real name, in the same directory as path_ so that rename stays within
    // one file system.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "quorvel: cannot create " + path_ + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    file_ = fd;
    temporary_ = name.data();
    return true;
}

unsigned long OutputFile::writeOut(std::string_view bytes) {
    const int fd = static_cast<int>(file_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means success to the caller, so a write that makes no progress is reported
        // as EIO.
        if (n <= 0) return n == 0 ? EIO : static_cast<unsigned long>(errno);
        done += static_cast<std::size_t>(n);
    }
#ifdef __linux__
    // The disk starts on what is written now, so that commit's fsync waits only for the end.
    ::sync_file_range(fd, written_, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
#endif
    // Advanced only now, because the range handed to the disk above starts at the old value.
    written_ += static_cast<long long>(bytes.size());
    return 0;
}

unsigned long OutputFile::closeAndRename() {
    const int fd = static_cast<int>(file_);
    // The data is flushed before the rename, so that the name is not given to contents still
    // unwritten. EINVAL, from a file that cannot be synced, is let through.
    if (::fsync(fd) != 0 && errno != EINVAL) return static_cast<unsigned long>(errno);
    // Cleared before close, so that discard() after a failure does not close the descriptor again;
    // temporary_ stays set for the unlink.
    file_ = -1;
    if (::close(fd) != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return static_cast<unsigned long>(errno);
    }
    return 0;
}

void OutputFile::closeAndRemove() {
    if (file_ != -1) ::close(static_cast<int>(file_));
    file_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string OutputFile::errorText(unsigned long code) {
    return std::strerror(static_cast<int>(code));
}

}  // namespace quorvel::host
