#include "write_all.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quorvel::host {

int writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
#if defined(_WIN32)
            // Windows' C runtime reports a pipe whose reader has gone as EINVAL: say what it is.
            if (errno == EINVAL && GetLastError() == ERROR_NO_DATA) return EPIPE;
#endif
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

int writeAllUnless(int fd, const std::string& text, const std::atomic<bool>& givenUp) {
#if defined(_WIN32)
    (void)givenUp;
    return writeAll(fd, text);
#else
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) return writeAll(fd, text);
    // A write of at most PIPE_BUF bytes into a pipe that polls writable does not block.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        if (givenUp) return ECANCELED;
        pollfd writable{fd, POLLOUT, 0};
        const int ready = poll(&writable, 1, 50);
        if (ready < 0 && errno != EINTR) return errno;
        if (ready <= 0) continue;
        const auto written = ::write(fd, data, std::min<std::size_t>(left, PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
#endif
}

}  // namespace quorvel::host
