#include "serve_command.h"

#include <sys/stat.h>

#include <chrono>

#include "library_loader.h"
#include "status_line.h"
#include "stream_server.h"

namespace quorvel::host {

namespace {

// How long clients get, once tracking has ended, to take the documents still queued for them.
constexpr auto drainGrace = std::chrono::seconds(2);

void say(const std::string& message) { writeError("quorvel: " + message + "\n"); }

bool isFile(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int runServe(ServeOptions options) {
  TrackOptions& track = options.track;
  // The default session plays until interrupted unless a limit is given.
  if (track.recordings.empty() && track.frames == 0 && track.seconds == 0.0) track.loop = true;

  StreamServerOptions serverOptions;
  serverOptions.bind = options.bind;
  serverOptions.port = static_cast<unsigned short>(options.port);
  serverOptions.viewerFolder = options.viewer;
  if (serverOptions.viewerFolder.empty()) {
    // Beside the executable in a build tree; in the data folder once installed.
    serverOptions.viewerFolder = executableFolder() + "/viewer";
    const std::string installed = executableFolder() + "/../share/quorvel/viewer";
    if (!isFile(serverOptions.viewerFolder + "/index.html") && isFile(installed + "/index.html")) {
      serverOptions.viewerFolder = installed;
    }
  }
  if (!isFile(serverOptions.viewerFolder + "/index.html")) {
    say("note: no viewer in " + serverOptions.viewerFolder + " (no index.html); serving the stream only");
  }
  const auto flag = [](bool on) { return on ? "true" : "false"; };
  serverOptions.settingsJson = std::string("{\"world\":") + flag(track.world) +
                               ",\"mirror\":" + flag(!track.noMirror) +
                               ",\"tpose\":" + flag(track.tPose) + "}";
  StreamServer server(serverOptions);
  std::string error;
  if (!server.start(error)) {
    say(error);
    return 1;
  }
  say("serving on http://" + server.address() + "/ (documents at ws://" + server.address() +
      "/stream)");

  TrackHooks hooks;
  hooks.observers.push_back([&server](const std::string& document) { server.publish(document); });
  if (options.waitClients > 0) {
    hooks.beforeRuns = [&] {
      say("waiting for " + std::to_string(options.waitClients) + " client" +
          (options.waitClients == 1 ? "" : "s") + " before tracking starts");
      while (!trackInterrupted() &&
             !server.waitForClients(options.waitClients, std::chrono::milliseconds(50))) {
      }
    };
  }
  const int status = runTrack(track, hooks);
  server.stop(drainGrace);
  return status;
}

}  // namespace quorvel::host
