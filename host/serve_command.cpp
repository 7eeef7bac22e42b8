/*
 * Adds the serve command and runs it: the parsed options become server settings, the server starts
 * listening, and its output is handed to runTrack along with an optional wait for clients.
 * Listening comes first, so a port that cannot be opened ends the command before tracking starts.
 * Parsing only stores a closure in run; the work happens when the caller invokes it.
 */
#include "serve_command.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <chrono>

#include "command_options.h"
#include "commands.h"
#include "library_loader.h"
#include "status_line.h"
#include "websocket_output.h"

namespace quorvel::host {

namespace {

// How long clients get, once tracking has ended, to take the documents still queued for them.
constexpr auto drainGrace = std::chrono::seconds(2);

// A missing path and a folder both give false; a symbolic link counts as what it points to.
bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// --bind: an explicit address or host name; empty, or anything no address can be, is a usage
// error, so that a slip never opens the server to every interface.
std::string bindAddress(const std::string& text) {
    if (text.empty()) return "an address is required, e.g. 127.0.0.1 or ::1";
    std::string address = text;
    // Brackets as in a URL are accepted: "[::1]" is checked as "::1". A bare "[]" is left as it is
    // and fails the character test.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    // A colon cannot occur in a host name, so one anywhere selects the IPv6 character set: "::1"
    // is checked as hex digits and colons, "localhost" as letters.
    const bool v6 = address.find(':') != std::string::npos;
    for (const char c : address) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (v6 ? !(hex || c == ':' || c == '.' || c == '%') : !name) {
            return "'" + text + "' is not an address or host name";
        }
    }
    if (address.front() == '-' || address.front() == '.' || address.back() == '-') {
        return "'" + text + "' is not an address or host name";
    }
    // For a CLI11 check, an empty string means the value is valid; other text is the error shown.
    return {};
}

}  // namespace

int runServe(ServeOptions options) {
    TrackOptions& track = options.track;
    // The default session plays until interrupted unless a limit is given.
    if (track.recordings.empty() && track.frames == 0 && track.seconds == 0.0) track.loop = true;

    StreamServerOptions serverOptions;
    serverOptions.bind = options.bind;
    // The check on --bind leaves the option's text unchanged, so the brackets are still here.
    // Testing the front is enough for values that passed it, as "[" is accepted only with a
    // closing "]".
    if (serverOptions.bind.size() > 2 && serverOptions.bind.front() == '[') {
        serverOptions.bind = serverOptions.bind.substr(1, serverOptions.bind.size() - 2);
    }
    // The option's range of 0 to 65535 keeps this cast from cutting anything off.
    serverOptions.port = static_cast<unsigned short>(options.port);
    serverOptions.viewerFolder = options.viewer;
    serverOptions.waitFor = options.waitClients;
    if (serverOptions.viewerFolder.empty()) {
        // Beside the executable in a build tree; in the data folder once installed.
        serverOptions.viewerFolder = executableFolder() + "/viewer";
        const std::string installed = executableFolder() + "/../share/quorvel/viewer";
        // The installed folder is taken only when it has a viewer and the one beside the
        // executable does not; with neither, the note below names the folder beside the
        // executable.
        if (!isFile(serverOptions.viewerFolder + "/index.html") &&
            isFile(installed + "/index.html")) {
            serverOptions.viewerFolder = installed;
        }
    }
    if (!isFile(serverOptions.viewerFolder + "/index.html")) {
        say("note: no viewer in " + serverOptions.viewerFolder +
            " (no index.html); serving the stream only");
    }
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    // With world on and the other two flags off this gives
    // {"world":true,"mirror":true,"tpose":false}; mirror is the opposite of noMirror.
    serverOptions.settingsJson = std::string("{\"world\":") + flag(track.world) +
                                 ",\"mirror\":" + flag(!track.noMirror) +
                                 ",\"tpose\":" + flag(track.tPose) + "}";
    std::string error;
    auto stream = WebSocketOutput::listen(serverOptions, drainGrace, error);
    if (!stream) {
        say(error);
        return 1;
    }
    // Taken before stream is moved into the hooks, after which stream can no longer be used. The
    // waiting hook relies on this reference, so the output must stay alive until it has run.
    StreamServer& server = stream->server();
    say("serving on http://" + server.address() + "/ (documents at ws://" + server.address() +
        "/stream)");

    TrackHooks hooks;
    hooks.outputs.push_back(std::move(stream));
    if (options.waitClients > 0) {
        hooks.beforeRuns = [&server, count = options.waitClients] {
            say("waiting for " + std::to_string(count) + " client" + (count == 1 ? "" : "s") +
                " before tracking starts");
            // Waiting in steps of 50 ms lets an interrupt end the wait even when no client ever
            // connects.
            while (!trackInterrupted() &&
                   !server.waitForClients(count, std::chrono::milliseconds(50))) {
            }
        };
    }
    return runTrack(track, std::move(hooks));
}

void addServeCommand(CLI::App& app, CommandRun& run) {
    struct Parsed {
        ServeOptions serve;
        PacingFlags pacing;
    };
    // CLI11 keeps references to these fields and fills them in after this function has returned.
    // The callback's copy of the shared pointer keeps them alive until then, and the copy in run
    // until the command has finished.
    auto parsed = std::make_shared<Parsed>();
    parsed->serve.track.output.clear();
    CLI::App* command = app.add_subcommand(
        "serve", "Run tracking and serve the documents over a WebSocket, with a browser viewer");
    addTrackOptions(command, parsed->serve.track, parsed->pacing,
                    "Also write the documents here; - is standard output (default: nowhere)");
    command
        ->add_option("--port", parsed->serve.port,
                     "Port of the viewer and the stream; 0: any free one")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    command
        ->add_option("--bind", parsed->serve.bind,
                     "Address to listen on; anything but loopback lets other machines connect")
        ->type_name("ADDR")
        ->capture_default_str()
        ->check(bindAddress);
    command
        ->add_option("--wait-clients", parsed->serve.waitClients,
                     "Start tracking only once N clients are connected to the stream")
        ->type_name("N")
        ->check(CLI::Range(0, 1000));
    command->add_option("--viewer", parsed->serve.viewer, "Serve the viewer from this folder")
        ->type_name("DIR");
    command->callback([parsed, &run] {
        run = [parsed] {
            // The pacing flags are turned into a setting only now, when all options have been
            // parsed.
            parsed->serve.track.pacing = parsed->pacing.pacing();
            return runServe(parsed->serve);
        };
    });
}

}  // namespace quorvel::host
