// quorvel: the command-line host of the Quorvel library. Each command lives in its own file
// (commands.h); main only puts them on the command line and runs the one named.
//   quorvel track [options]                      play and write the delivered documents
//   quorvel serve [track options] [options]      play and serve them to browsers and programs
//   quorvel import-ntu FILE.skeleton [options]   convert an NTU RGB+D skeleton file
//   quorvel record [--seconds S | --frames N] [--output FILE]   the sensor's frames as a recording
//   quorvel export (--bvh DIR | --csv FILE) INPUT  a recording or documents as BVH or CSV
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "command_suggestions.h"
#include "commands.h"
#include "standard_descriptors.h"
#if defined(_WIN32)
#include "windows_text.h"
#endif
#if QUORVEL_HOST_MULTI_SENSOR
#include "multi_sensor_commands.h"
#endif

int main(int argc, char** argv) {
    using namespace quorvel::host;
    if (!ensureStandardDescriptors()) return 1;  // nowhere to say why
#if defined(_WIN32)
    // Documents and recordings leave byte for byte, without CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    // File names and every other argument in UTF-8, as the host's strings are everywhere.
    std::vector<std::string> arguments = commandLineArguments();
    std::vector<char*> utf8Argv;
    for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = utf8Argv.data();
    }
#endif
    CLI::App app{"quorvel: the command-line host of the Quorvel body-tracking library"};
    // Options are --name on every platform; on Windows CLI11 would also take /name for one, and
    // so a path from the root of the drive (/data/session.jsonl) for an unknown option.
    app.allow_windows_style_options(false);
    CommandRun run;
    addTrackCommand(app, run);
#if QUORVEL_HOST_STREAMING
    addServeCommand(app, run);
#endif
    addImportNtuCommand(app, run);
#if QUORVEL_HOST_MULTI_SENSOR
    const MultiSensorCommands multiSensor(app);
#endif
    addRecordCommand(app, run);
#if QUORVEL_HOST_EXPORT
    addExportCommand(app, run);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        if (status == 0) return 0;
        std::fputs(suggestionsFor(app, std::vector<std::string>(argv + 1, argv + argc)).c_str(),
                   stderr);
        return 2;
    }

#if QUORVEL_HOST_MULTI_SENSOR
    if (const int status = multiSensor.run(); status >= 0) return status;
#endif
    if (!run) {
#if QUORVEL_HOST_STREAMING
        std::fprintf(stderr,
                     "A command is required: track, serve or import-ntu\nRun with --help for more "
                     "information.\n");
#else
        std::fprintf(
            stderr,
            "A command is required: track or import-ntu\nRun with --help for more information.\n");
#endif
        return 2;
    }
    return run();
}
