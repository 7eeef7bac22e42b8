// `quorvel track`: opens the sensor through the library, plays each run and writes the
// delivered documents.
#pragma once

#include <cstdint>
#include <functional>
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
  std::string output = "-";  // "": written nowhere
  bool ndjson = false;
  std::string osc;  // HOST:PORT to send each document's joints to as OSC; empty: none
  std::string library;  // empty: beside the executable
};

// What a command built on track (serve) adds to it.
struct TrackHooks {
  // Each document as written, in order, on the writer thread.
  std::vector<std::function<void(const std::string& document)>> observers;
  // Called once the sensor is open, before the first run; may wait, polling trackInterrupted().
  std::function<void()> beforeRuns;
};

// Returns the exit status: 0 success, 1 when the library, a recording or a call fails.
int runTrack(const TrackOptions& options, const TrackHooks& hooks = {});

// SIGINT or SIGTERM arrived during the current track command.
bool trackInterrupted();

}  // namespace quorvel::host
