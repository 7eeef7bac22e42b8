// `quorvel track`: opens the sensor through the library, plays each run and passes the
// delivered documents through the host's pipeline (document_pipeline.h) to its outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document_pipeline.h"

namespace quorvel::host {

enum class Pacing { chosenByDefault, stepped, realtime };

struct TrackOptions {
    std::vector<std::string> recordings;  // one run each; empty: one run of what the runtime plays
    bool tPose = false;
    bool noMirror = false;
    bool world = false;
    Pacing pacing = Pacing::chosenByDefault;
    bool loop = false;
    std::int64_t frames = 0;   // per run; 0: no limit
    double seconds = 0.0;      // per run; 0: no limit
    std::string output = "-";  // "": written nowhere
    bool ndjson = false;
    std::string osc;       // HOST:PORT to send each document's joints to as OSC; empty: none
    std::string mqtt;      // broker to publish each document to; empty: none
    std::string sensorId;  // its topic level, quorvel/<sensorId>/...; empty: the host name
    std::string mqttPasswordFile;  // the login's password on its first line; empty: from the
                                   // environment (QUORVEL_MQTT_PASSWORD)
    std::string mqttCaFile;        // mqtts://: the CAs to trust; empty: the system's
    std::string smooth;            // --smooth FILTER; empty: documents as delivered
    std::string library;           // empty: beside the executable
};

// What a command built on track (serve) adds to it.
struct TrackHooks {
    // Outputs of the command's own, after those the options ask for.
    Outputs outputs;
    // Called once the sensor is open, before the first run; may wait, polling trackInterrupted().
    std::function<void()> beforeRuns;
};

// The outputs the options ask for, in order: the documents' file or standard output, OSC.
// false with error when one cannot be made (nothing has been touched then).
bool assembleOutputs(const TrackOptions& options, Outputs& outputs, std::string& error);
// The filters the options ask for, in order; every output sees their result.
Filters assembleFilters(const TrackOptions& options);

// Returns the exit status: 0 success, 1 when the library, a recording, an output or a call
// fails.
int runTrack(const TrackOptions& options, TrackHooks hooks = {});

// SIGINT or SIGTERM arrived during the current track command.
bool trackInterrupted();

}  // namespace quorvel::host
