/*
 * Points descriptor 1 or 2 at a temporary file and hands back what landed there. The constructor
 * keeps a duplicate of the original target in saved_; finish puts it back, reads the file and
 * closes both, and the destructor calls finish in case nobody has.
 */
#include "stream_capture.h"

#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#endif

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

StreamCapture::StreamCapture(int fd) : fd_(fd) {
    // Text still buffered from before belongs to the old target; flushed after dup2, it would land
    // in the capture.
    std::fflush(fd == 1 ? stdout : stderr);
#if defined(_WIN32)
    // Binary, and removed by the system when closed (an open file cannot be unlinked here).
    static int counter = 0;
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("quorvel-capture-" + std::to_string(_getpid()) + "-" + std::to_string(++counter)))
            .string();
    file_ = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                  _S_IREAD | _S_IWRITE);
    if (file_ < 0) throw std::runtime_error("cannot create a capture file");
#else
    char path[] = "/tmp/quorvel-capture-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) throw std::runtime_error("cannot create a capture file");
    // The name goes at once, but the open descriptor keeps the file usable until it is closed.
    unlink(path);
#endif
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

StreamCapture::~StreamCapture() { finish(); }

std::string StreamCapture::finish() {
    if (finished_) return {};
    finished_ = true;
    // Must come before the descriptor is restored, or buffered text would miss the file.
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    char chunk[4096];
    // fd_ shared this file's offset, which the writes left at their end.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(file_);
    return text;
}
