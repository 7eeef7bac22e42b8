#include "stream_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

StreamCapture::StreamCapture(int fd) : fd_(fd) {
    std::fflush(fd == 1 ? stdout : stderr);
    char path[] = "/tmp/quorvel-capture-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) throw std::runtime_error("cannot create a capture file");
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

StreamCapture::~StreamCapture() { finish(); }

std::string StreamCapture::finish() {
    if (finished_) return {};
    finished_ = true;
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    char chunk[4096];
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    close(file_);
    return text;
}
