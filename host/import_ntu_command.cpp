// `quorvel import-ntu FILE.skeleton [--output FILE] [--floor x,y,z,w]`: converts an NTU RGB+D
// skeleton file into a recording.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "commands.h"
#include "utf8_path.h"
#include "ntu_import.h"
#include "recording_writer.h"

namespace quorvel::host {

namespace {

// An output of "-" means standard output, and an empty floor means that none was given.
struct ImportOptions {
    std::string input;
    std::string output = "-";
    std::string floor;
};

// Returns the exit status: 0 once the recording is written, 1 after a message on standard error.
int runImportNtu(const ImportOptions& options) {
    std::optional<FloorPlane> floor;
    std::string error;
    // The option's check has already run the same parser on this text, so error is not looked at
    // here. Without the option, floor stays empty and the converter is handed no plane.
    if (!options.floor.empty()) floor = parseFloorPlane(options.floor, error);
    std::ifstream in(pathOf(options.input), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvel: cannot open %s: %s\n", options.input.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::string recording;
    if (!convertNtuSkeleton(in, options.input, floor, recording, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Converted in full before anything is written, so a bad file leaves no half recording;
    // the output file is replaced only once the new one is complete beside it.
    if (options.output != "-") {
        if (!quorvel::sim::replaceFile(options.output, recording, error)) {
            std::fprintf(stderr, "quorvel: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    const bool written =
        std::fwrite(recording.data(), 1, recording.size(), stdout) == recording.size();
    // fwrite may only fill the buffer, so a full disk behind a redirected output can first show at
    // the flush.
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quorvel: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

void addImportNtuCommand(CLI::App& app, CommandRun& run) {
    // Shared because CLI11 fills these fields while parsing, after this function has returned; the
    // callbacks hold copies of the pointer to keep them alive.
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command =
        app.add_subcommand("import-ntu", "Convert an NTU RGB+D .skeleton file into a recording");
    command->add_option("file", options->input, "The .skeleton file")
        ->type_name("FILE.skeleton")
        ->required();
    command
        ->add_option("--output", options->output, "Where the recording goes; - is standard output")
        ->type_name("FILE")
        ->capture_default_str();
    command
        ->add_option("--floor", options->floor,
                     "Floor plane x,y,z,w (default: level, at the lowest foot joint of the file)")
        ->type_name("x,y,z,w")
        ->check([](const std::string& text) {
            // CLI11 takes an empty string as acceptance and other text as the error to report, so
            // a bad plane stops at parsing, before a file is opened.
            std::string error;
            return parseFloorPlane(text, error) ? std::string() : error;
        });
    // Parsing only stores the work in run, and the caller starts it later. run is captured by
    // reference and must outlive the parse.
    command->callback([options, &run] { run = [options] { return runImportNtu(*options); }; });
}

}  // namespace quorvel::host
