#include "library_output.h"

#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

#include "library_basis.h"
#include "status_line.h"
#include "write_all.h"

namespace quorvel::host {

LibraryOutput::~LibraryOutput() { stop(); }

bool LibraryOutput::start(bool toStandardError) {
    std::fflush(stdout);
    original_ = dup(STDOUT_FILENO);
    if (original_ < 0) return false;
    int ends[2];
#if defined(_WIN32)
    // Binary, so that the lines pass through byte for byte.
    const int piped = _pipe(ends, 1 << 16, _O_BINARY);
#else
    const int piped = pipe(ends);
#endif
    if (piped != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
        close(original_);
        original_ = -1;
        return false;
    }
    close(ends[1]);
    forwarder_ = std::thread(&LibraryOutput::forward, this, ends[0], toStandardError);
    return true;
}

void LibraryOutput::stop() {
    if (original_ < 0) return;
    std::fflush(stdout);
    // Putting the original back closes the pipe's last write end, so the forwarder sees its end.
    dup2(original_, STDOUT_FILENO);
    forwarder_.join();
    close(original_);
    original_ = -1;
}

void LibraryOutput::forward(int readEnd, bool toStandardError) {
    std::string pending;
    char chunk[4096];
    const auto passOn = [&](const std::string& lines) {
        noteLibraryLines(lines);
        if (toStandardError) {
            writeError(lines);
        } else {
            // Not into the middle of the status line when both go to the terminal.
            writeBesideStatus(original_, lines);
        }
    };
    for (;;) {
        const ssize_t got = read(readEnd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        const auto lastNewline = pending.rfind('\n');
        if (lastNewline == std::string::npos) continue;
        passOn(pending.substr(0, lastNewline + 1));
        pending.erase(0, lastNewline + 1);
    }
    if (!pending.empty()) passOn(pending + "\n");
    close(readEnd);
}

}  // namespace quorvel::host
