/*
 * Keeps a one-line status at the bottom of a terminal while whole lines are written above it.
 * shownStatus holds the text now on screen and is empty when there is none. Writers erase the
 * status, write their lines and draw it again under errorLock, so threads cannot interleave within
 * that sequence.
 */
#include "status_line.h"

#include "write_all.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quorvel::host {

namespace {

std::mutex errorLock;
std::string shownStatus;

// Returns to the first column and clears to the end of the line, so a shorter status leaves no
// tail of a longer one.
const char* const eraseLine = "\r\033[K";

}  // namespace

bool statusLineEnabled() {
    static const bool enabled = isatty(STDERR_FILENO) == 1;
    return enabled;
}

void showStatus(const std::string& text) {
    if (!statusLineEnabled()) return;
    std::lock_guard lock(errorLock);
    shownStatus = text;
    writeAll(STDERR_FILENO, eraseLine + text);
}

void clearStatus() {
    if (!statusLineEnabled()) return;
    std::lock_guard lock(errorLock);
    if (shownStatus.empty()) return;
    shownStatus.clear();
    writeAll(STDERR_FILENO, eraseLine);
}

void writeError(const std::string& text) {
    std::lock_guard lock(errorLock);
    if (shownStatus.empty()) {
        writeAll(STDERR_FILENO, text);
    } else {
        writeAll(STDERR_FILENO, eraseLine + text + shownStatus);
    }
}

void writeBesideStatus(int fd, const std::string& text) {
    std::lock_guard lock(errorLock);
    if (!shownStatus.empty()) writeAll(STDERR_FILENO, eraseLine);
    writeAll(fd, text);
    if (!shownStatus.empty()) writeAll(STDERR_FILENO, eraseLine + shownStatus);
}

void say(const std::string& message) { writeError("quorvel: " + message + "\n"); }

}  // namespace quorvel::host
