// `quorvel record [--seconds S | --frames N] [--output FILE]`: reads body frames from the
// sensor runtime itself, through the same boundary as the library, and writes them as a
// recording, one line per frame as it arrives, each with its time.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::host {

struct RecordOptions {
    double seconds = 0.0;      // 0: no limit
    std::int64_t frames = 0;   // 0: no limit
    std::string output = "-";  // "-": standard output
};

// 0 when the recording ended (its limit, the end of what the runtime plays, or Ctrl-C);
// 1 when the runtime fails or the output cannot be written, with a message saying what and
// where. Every line written before an error stays whole in the file.
int runRecord(const RecordOptions& options);

}  // namespace quorvel::host
