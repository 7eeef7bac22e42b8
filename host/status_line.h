// Standard error shared by the host's messages, the library's forwarded lines and, when
// standard error is a terminal, a one-line status that is redrawn in place.
#pragma once

#include <string>

namespace quorvel::host {

// Whether the status line is drawn at all: only when standard error is a terminal.
bool statusLineEnabled();
// Replaces the status line (does nothing when it is not enabled).
void showStatus(const std::string& text);
// Removes the status line.
void clearStatus();
// Writes text (whole lines) to standard error, keeping the status line below it.
void writeError(const std::string& text);
// Writes text (whole lines) to fd, another descriptor on the same terminal (the original
// standard output), with the status line taken away meanwhile and drawn again below it.
void writeBesideStatus(int fd, const std::string& text);
// One message of the host on standard error: "quorvel: " + message + "\n".
void say(const std::string& message);

}  // namespace quorvel::host
