// Writing a whole text to a file descriptor, through short writes and interruptions.
#pragma once

#include <atomic>
#include <string>

namespace quorvel::host {

// 0 once everything is written, otherwise the errno of the write that failed.
int writeAll(int fd, const std::string& text);

// The same, but a reader that takes nothing never holds the caller for good: on a pipe, socket
// or terminal it writes in pieces that fit, waiting for room in short steps, and gives up with
// ECANCELED once given_up is set. Regular files are written as writeAll does.
int writeAllUnless(int fd, const std::string& text, const std::atomic<bool>& givenUp);

}  // namespace quorvel::host
