// Writing a whole text to a file descriptor, through short writes and interruptions.
#pragma once

#include <string>

namespace quorvel::host {

// 0 once everything is written, otherwise the errno of the write that failed.
int writeAll(int fd, const std::string& text);

}  // namespace quorvel::host
