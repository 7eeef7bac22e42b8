// quorvel: the command-line host of the Quorvel library.
//   quorvel track [options]                      play and write the delivered documents
//   quorvel serve [track options] [options]      play and serve them to browsers and programs
//   quorvel import-ntu FILE.skeleton [options]   convert an NTU RGB+D skeleton file
//   quorvel record [--seconds S | --frames N] [--output FILE]   the sensor's frames as a recording
//   quorvel export (--bvh DIR | --csv FILE) INPUT  a recording or documents as BVH or CSV
#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if QUORVEL_HOST_EXPORT
#include "export_command.h"
#include "record_command.h"
#endif
#include "ntu_import.h"
#include "recording_writer.h"
#include "osc_sender.h"
#include "track_command.h"
#if QUORVEL_HOST_STREAMING
#include "serve_command.h"
#endif
#if QUORVEL_HOST_MULTI_SENSOR
#include "multi_sensor_commands.h"
#endif

namespace {

using namespace quorvel::host;

struct ImportOptions {
  std::string input;
  std::string output = "-";
  std::string floor;
};

int runImportNtu(const ImportOptions& options) {
  std::optional<FloorPlane> floor;
  std::string error;
  if (!options.floor.empty()) floor = parseFloorPlane(options.floor, error);
  std::ifstream in(options.input, std::ios::binary);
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
  const bool written = std::fwrite(recording.data(), 1, recording.size(), stdout) == recording.size();
  if (!written || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quorvel: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// Validators whose messages say what is expected, in plain words.
std::string wholeNumberFromOne(const std::string& text) {
  long long value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || value < 1) {
    return "'" + text + "' is not a whole number of at least 1";
  }
  return {};
}

std::string positiveNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0.0) || !std::isfinite(value)) {
    return "'" + text + "' is not a number greater than 0";
  }
  return {};
}

// The pacing flags, turned into a Pacing after parsing.
struct PacingFlags {
  bool stepped = false;
  bool realtime = false;

  Pacing pacing() const {
    return stepped ? Pacing::stepped : realtime ? Pacing::realtime : Pacing::chosenByDefault;
  }
};

// The options of track, which serve takes too.
void addTrackOptions(CLI::App* command, TrackOptions& track, PacingFlags& flags,
                     const std::string& outputHelp) {
  command
      ->add_option("--recording", track.recordings,
                   "Play this recording (JSON Lines); repeat it for several runs on the same "
                   "open sensor. Without it: the built-in default session")
      ->type_name("FILE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--tpose", track.tPose, "Admit a body only after it has shown a T-pose");
  command->add_flag("--no-mirror", track.noMirror, "Flip the sensor's left-right sense");
  command->add_flag("--world", track.world, "Convert locations into floor-aligned space");
  CLI::Option* steppedFlag = command->add_flag(
      "--stepped", flags.stepped, "Every frame, as fast as it is processed (default with --recording)");
  CLI::Option* realtimeFlag = command->add_flag(
      "--realtime", flags.realtime, "Frames at their recorded times (default without --recording)");
  steppedFlag->excludes(realtimeFlag);
  command->add_flag("--loop", track.loop, "Start again from the first frame at the end");
  command->add_option("--frames", track.frames, "End each run after N documents")
      ->type_name("N")
      ->check(wholeNumberFromOne);
  command->add_option("--seconds", track.seconds, "End each run after S seconds")
      ->type_name("S")
      ->check(positiveNumber);
  CLI::Option* output = command->add_option("--output", track.output, outputHelp)->type_name("FILE");
  if (!track.output.empty()) output->capture_default_str();
  command->add_flag("--ndjson", track.ndjson, "Write each document as one compact line");
  command
      ->add_option("--osc", track.osc,
                   "Also send each document's joints as OSC messages over UDP to HOST:PORT")
      ->type_name("HOST:PORT")
      ->check([](const std::string& text) {
        std::string host;
        std::string port;
        std::string error;
        return parseOscTarget(text, host, port, error) ? std::string() : error;
      });
  command
      ->add_option("--library", track.library,
                   "Load the library from PATH instead of from beside this program")
      ->type_name("PATH");
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Documents and recordings leave byte for byte, without CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app{"quorvel: the command-line host of the Quorvel body-tracking library"};

  TrackOptions track;
  PacingFlags trackPacing;
  CLI::App* trackCommand =
      app.add_subcommand("track", "Open the sensor, run tracking and write the documents");
  addTrackOptions(trackCommand, track, trackPacing, "Where the documents go; - is standard output");

#if QUORVEL_HOST_STREAMING
  ServeOptions serve;
  serve.track.output.clear();
  PacingFlags servePacing;
  CLI::App* serveCommand = app.add_subcommand(
      "serve", "Run tracking and serve the documents over a WebSocket, with a browser viewer");
  addTrackOptions(serveCommand, serve.track, servePacing,
                  "Also write the documents here; - is standard output (default: nowhere)");
  serveCommand->add_option("--port", serve.port, "Port of the viewer and the stream; 0: any free one")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  serveCommand
      ->add_option("--bind", serve.bind,
                   "Address to listen on; anything but loopback lets other machines connect")
      ->type_name("ADDR")
      ->capture_default_str();
  serveCommand
      ->add_option("--wait-clients", serve.waitClients,
                   "Start tracking only once N clients are connected to the stream")
      ->type_name("N")
      ->check(CLI::Range(0, 1000));
  serveCommand->add_option("--viewer", serve.viewer, "Serve the viewer from this folder")
      ->type_name("DIR");

#endif
  ImportOptions import;
  CLI::App* importCommand = app.add_subcommand(
      "import-ntu", "Convert an NTU RGB+D .skeleton file into a recording");
  importCommand->add_option("file", import.input, "The .skeleton file")
      ->type_name("FILE.skeleton")
      ->required();
  importCommand->add_option("--output", import.output, "Where the recording goes; - is standard output")
      ->type_name("FILE")
      ->capture_default_str();
  importCommand
      ->add_option("--floor", import.floor,
                   "Floor plane x,y,z,w (default: level, at the lowest foot joint of the file)")
      ->type_name("x,y,z,w")
      ->check([](const std::string& text) {
        std::string error;
        return parseFloorPlane(text, error) ? std::string() : error;
      });

#if QUORVEL_HOST_MULTI_SENSOR
  const MultiSensorCommands multiSensor(app);
#endif
#if QUORVEL_HOST_EXPORT
  RecordOptions record;
  CLI::App* recordCommand = app.add_subcommand(
      "record", "Read body frames from the sensor runtime and write them as a recording");
  CLI::Option* recordSeconds =
      recordCommand->add_option("--seconds", record.seconds, "Stop after S seconds")
          ->type_name("S")
          ->check(positiveNumber);
  CLI::Option* recordFrames =
      recordCommand->add_option("--frames", record.frames, "Stop after N frames")
          ->type_name("N")
          ->check(wholeNumberFromOne);
  recordSeconds->excludes(recordFrames);
  recordCommand->add_option("--output", record.output, "Where the recording goes; - is standard output")
      ->type_name("FILE")
      ->capture_default_str();

  ExportOptions exportOptions;
  CLI::App* exportCommand = app.add_subcommand(
      "export", "Write a recording or a stream of documents as BVH (one file per body) or CSV");
  CLI::Option* bvhOption =
      exportCommand->add_option("--bvh", exportOptions.bvhDirectory, "One BVH file per body in DIR")
          ->type_name("DIR");
  CLI::Option* csvOption =
      exportCommand
          ->add_option("--csv", exportOptions.csvFile, "One row per frame, body and joint in FILE")
          ->type_name("FILE");
  bvhOption->excludes(csvOption);
  exportCommand->add_option("--body", exportOptions.body, "Only the body with this tracking id")
      ->type_name("ID");
  exportCommand
      ->add_option("input", exportOptions.input,
                   "A recording, or documents as quorvel track writes them; - is standard input")
      ->type_name("INPUT")
      ->required();
#endif

  try {
    app.parse(argc, argv);
#if QUORVEL_HOST_EXPORT
    if (*exportCommand && exportOptions.bvhDirectory.empty() && exportOptions.csvFile.empty()) {
      throw CLI::RequiredError("export: --bvh DIR or --csv FILE");
    }
#endif
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }

  if (app.get_subcommands().empty()) {
#if QUORVEL_HOST_STREAMING
    std::fprintf(stderr, "A command is required: track, serve or import-ntu\nRun with --help for more information.\n");
#else
    std::fprintf(stderr, "A command is required: track or import-ntu\nRun with --help for more information.\n");
#endif
    return 2;
  }
#if QUORVEL_HOST_MULTI_SENSOR
  if (const int status = multiSensor.run(); status >= 0) return status;
#endif
  if (*trackCommand) {
    track.pacing = trackPacing.pacing();
    return runTrack(track);
  }
#if QUORVEL_HOST_STREAMING
  if (*serveCommand) {
    serve.track.pacing = servePacing.pacing();
    return runServe(serve);
  }
#endif
#if QUORVEL_HOST_EXPORT
  if (*exportCommand) return runExport(exportOptions);
  if (*recordCommand) return runRecord(record);
#endif
  return runImportNtu(import);
}
