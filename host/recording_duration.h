// How long a recording plays in real time, for the progress line.
#pragma once

#include <optional>
#include <string>

namespace quorvel::host {

// The `t` of the last frame in seconds (frames without `t` follow the previous one by
// 33.333 ms), or nothing when the file cannot be read or parsed. The simulator reports the
// details of a bad file; this is only a display aid.
std::optional<double> recordingSeconds(const std::string& path);

}  // namespace quorvel::host
