// The commands of `quorvel`, one file each. Each adds itself (its options and help) to the
// command line; when the command line names it, parsing sets run to what carries it out.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace quorvel::host {

// The exit status: 0 success, 1 failure, 2 usage error.
using CommandRun = std::function<int()>;

void addTrackCommand(CLI::App& app, CommandRun& run);      // track_command.cpp
void addServeCommand(CLI::App& app, CommandRun& run);      // serve_command.cpp
void addImportNtuCommand(CLI::App& app, CommandRun& run);  // import_ntu_command.cpp
void addRecordCommand(CLI::App& app, CommandRun& run);     // record_command.cpp
void addExportCommand(CLI::App& app, CommandRun& run);     // export_command.cpp

}  // namespace quorvel::host
