// `quorvel fuse`: subscribes to the sensors' documents on an MQTT broker, calibrates every
// sensor to the reference from the people they both see, fuses each moment's bodies and
// publishes the fused documents (our document format) to quorvel/fused/frames, with a retained
// quorvel/fused/status, and writes them like `quorvel track` does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {

struct FuseOptions {
    std::string mqtt;
    std::string mqttPasswordFile;  // as for track
    std::string mqttCaFile;
    std::vector<std::string> sensors;  // the first is the reference; empty: as they come
    std::string calibration;           // file read at start and written as calibrations change
    double waitMs = 40.0;
    double staleMs = 1000.0;
    std::int64_t frames = 0;   // stop after N fused documents; 0: no limit
    double seconds = 0.0;      // stop after S seconds; 0: until Ctrl-C
    std::string output = "-";  // "": nowhere
    bool ndjson = false;
    std::string osc;  // HOST:PORT, as for track
    int serve = -1;   // port of the viewer and WebSocket stream (0: any free one); -1: none
};

// Exit status: 0 (also after Ctrl-C), 1 when the broker address, the calibration file or the
// output is wrong.
int runFuse(const FuseOptions& options);

}  // namespace quorvel::host
