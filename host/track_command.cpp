/*
 * Registers the track command, builds its pipeline steps and runs it. Parsing fills a shared set
 * of options and leaves the work in run; once called, that goes through runTrack, which plays a
 * TrackSession and returns its status. assembleOutputs and assembleFilters turn the same options
 * into outputs and filters in a fixed order, and the first output that cannot be made ends the
 * assembly with a message in error.
 */
#include "track_command.h"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "command_options.h"
#include "commands.h"
#include "file_output.h"
#include "mqtt_output.h"
#include "osc_output.h"
#include "smoothing/smoothing_filter.h"
#include "status_line.h"
#include "track_session.h"
#include "utf8_path.h"

namespace quorvel::host {

namespace {

// The same file, whatever path names it (links, "./", another spelling): compared by identity.
bool sameFile(const std::string& one, const std::string& other) {
    // Gives false when the paths cannot be compared, as when the output file does not exist yet,
    // so a new file passes the checks in assembleOutputs. The error_code form keeps that case from
    // throwing.
    std::error_code ignored;
    return std::filesystem::equivalent(pathOf(one), pathOf(other), ignored);
}

}  // namespace

bool assembleOutputs(const TrackOptions& options, Outputs& outputs, std::string& error) {
    if (options.output == "-") {
        auto output = FileOutput::standardOutput(options.ndjson, error);
        if (!output) return false;
        outputs.push_back(std::move(output));
    } else if (!options.output.empty()) {
        // Writing over an input would destroy it before it is read.
        for (const std::string& recording : options.recordings) {
            if (sameFile(options.output, recording)) {
                error = "the output file " + options.output + " is the recording " + recording +
                        "; refusing to write over it";
                return false;
            }
        }
        // Like the check on the recordings, this has to come before the path is handed to
        // FileOutput::file.
        if (!options.library.empty() && sameFile(options.output, options.library)) {
            error =
                "the output file " + options.output + " is the library; refusing to write over it";
            return false;
        }
        outputs.push_back(FileOutput::file(options.output, options.ndjson));
    }
    if (!options.osc.empty()) {
        auto osc = OscOutput::connect(options.osc, error);
        if (!osc) return false;
        outputs.push_back(std::move(osc));
    }
    if (!options.mqtt.empty()) {
        auto mqtt = MqttOutput::connect(
            options.mqtt, options.sensorId.empty() ? defaultSensorName() : options.sensorId,
            settingsJson(options), {options.mqttPasswordFile, options.mqttCaFile}, error);
        if (!mqtt) return false;
        outputs.push_back(std::move(mqtt));
    }
    return true;
}

Filters assembleFilters(const TrackOptions& options) {
    Filters filters;
    // A null result means no smoothing was asked for and must not enter the list as a filter.
    if (auto smoothing = makeSmoothingFilter(options.smooth))
        filters.push_back(std::move(smoothing));
    return filters;
}

int runTrack(const TrackOptions& options, TrackHooks hooks) {
    // A reader that goes away is reported as a write error, not a silent death.
#if defined(SIGPIPE)
    signal(SIGPIPE, SIG_IGN);
#endif
    std::string message;
    int status = 0;
    {
        TrackSession session(options, std::move(hooks));
        status = session.run(message);
    }
    // Said once everything is closed, so that it comes after every line of the library.
    if (!message.empty()) say(message);
    return status;
}

void addTrackCommand(CLI::App& app, CommandRun& run) {
    struct Parsed {
        TrackOptions track;
        PacingFlags pacing;
    };
    // Shared because the parser writes into these fields after this function has returned; the
    // callback and the stored action each hold a reference.
    auto parsed = std::make_shared<Parsed>();
    CLI::App* command =
        app.add_subcommand("track", "Open the sensor, run tracking and write the documents");
    addTrackOptions(command, parsed->track, parsed->pacing,
                    "Where the documents go; - is standard output");
    command->callback([parsed, &run] {
        // The callback only records the work, leaving the caller to start it. The pacing flags are
        // turned into a Pacing at that later point, when parsing has filled them. run is captured
        // by reference, so it must outlive the parse.
        run = [parsed] {
            parsed->track.pacing = parsed->pacing.pacing();
            return runTrack(parsed->track);
        };
    });
}

}  // namespace quorvel::host
