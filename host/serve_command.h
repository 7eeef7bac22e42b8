// `quorvel serve`: runs tracking like `quorvel track` and serves every delivered document over
// a WebSocket (/stream), with the browser viewer on the same port.
#pragma once

#include <string>

#include "track_command.h"

namespace quorvel::host {

struct ServeOptions {
    TrackOptions track;              // its output defaults to nowhere
    std::string bind = "127.0.0.1";  // loopback only unless asked
    unsigned port = 8765;            // 0: any free port
    int waitClients = 0;             // tracking starts once this many clients are connected
    std::string viewer;              // the viewer's folder; empty: viewer/ beside the executable
};

// Returns the exit status, as runTrack does.
int runServe(ServeOptions options);

}  // namespace quorvel::host
