// `quorvel track`: opens the sensor through the library, plays each run and writes the
// delivered documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {

enum class Pacing { chosenByDefault, stepped, realtime };

struct TrackOptions {
  std::vector<std::string> recordings;  // one run each; empty: one run of what the runtime plays
  bool tPose = false;
  bool noMirror = false;
  bool world = false;
  Pacing pacing = Pacing::chosenByDefault;
  bool loop = false;
  std::int64_t frames = 0;  // per run; 0: no limit
  double seconds = 0.0;     // per run; 0: no limit
  std::string output = "-";
  bool ndjson = false;
  std::string library;  // empty: beside the executable
};

// Returns the exit status: 0 success, 1 when the library, a recording or a call fails.
int runTrack(const TrackOptions& options);

}  // namespace quorvel::host
