/*
 * Declares the command-line options that tracking commands share and checks their values while
 * CLI11 parses. The options are bound by reference to the caller's TrackOptions, PacingFlags and
 * strings, so those must outlive the parse, which fills them in. A validator returns an empty
 * string to accept a text, or a message that makes the parse fail. The checks for OSC targets and
 * smoothing only test the text; what they parse out of it is dropped.
 */
#include "command_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "mqtt_output.h"
#include "osc_output.h"
#include "smoothing/smoothing_settings.h"

namespace quorvel::host {

// from_chars takes no leading space or plus sign and reports overflow through problem. The end
// test refuses "12x", where reading stops at the x, and value < 1 refuses "0" and "-3".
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
    // Writing !(value > 0.0) also refuses NaN, for which every comparison is false. "1e999"
    // overflows to infinity and fails isfinite, and "5s" fails because reading stops at the s.
    if (text.empty() || *end != '\0' || !(value > 0.0) || !std::isfinite(value)) {
        return "'" + text + "' is not a number greater than 0";
    }
    return {};
}

// Separate from addTrackOptions, which calls it with its own fields, so that a command without the
// tracking options can offer the login too.
void addMqttLoginOptions(CLI::App* command, std::string& passwordFile, std::string& caFile) {
    command
        ->add_option("--mqtt-password-file", passwordFile,
                     "The MQTT login's password, on the first line of FILE (default: the "
                     "QUORVEL_MQTT_PASSWORD environment variable)")
        ->type_name("FILE");
    command
        ->add_option("--mqtt-ca-file", caFile,
                     "For mqtts://: the CA certificates (PEM) to check the broker's certificate "
                     "with (default: the system's)")
        ->type_name("FILE");
}

void addTrackOptions(CLI::App* command, TrackOptions& track, PacingFlags& flags,
                     const std::string& outputHelp) {
    // Each --recording takes exactly one file and TakeAll gathers the repeats in order:
    // "--recording a --recording b" gives a and b, while a further word after a is not taken as
    // another recording.
    command
        ->add_option("--recording", track.recordings,
                     "Play this recording (JSON Lines); repeat it for several runs on the same "
                     "open sensor. Without it: the built-in default session")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--tpose", track.tPose, "Admit a body only after it has shown a T-pose");
    command->add_flag(
        "--no-mirror", track.noMirror,
        "Mirror setting off: locations flipped left to right (x negated, rotations to "
        "match); without it they keep the sensor's left-right sense");
    command->add_flag("--world", track.world, "Convert locations into floor-aligned space");
    CLI::Option* steppedFlag =
        command->add_flag("--stepped", flags.stepped,
                          "Every frame, as fast as it is processed (default with --recording)");
    CLI::Option* realtimeFlag =
        command->add_flag("--realtime", flags.realtime,
                          "Frames at their recorded times (default without --recording)");
    // Giving both flags is a usage error. Without this, PacingFlags::pacing would quietly let
    // stepped win.
    steppedFlag->excludes(realtimeFlag);
    command->add_flag("--loop", track.loop, "Start again from the first frame at the end");
    command->add_option("--frames", track.frames, "End each run after N documents")
        ->type_name("N")
        ->check(wholeNumberFromOne);
    command->add_option("--seconds", track.seconds, "End each run after S seconds")
        ->type_name("S")
        ->check(positiveNumber);
    CLI::Option* output =
        command->add_option("--output", track.output, outputHelp)->type_name("FILE");
    // The help shows a default only if the caller set track.output before this call, so a command
    // with its own default must assign it first.
    if (!track.output.empty()) output->capture_default_str();
    command->add_flag("--ndjson", track.ndjson, "Write each document as one compact line");
    command
        ->add_option("--osc", track.osc,
                     "Also send each document's joints as OSC messages over UDP to HOST:PORT")
        ->type_name("HOST:PORT")
        ->check([](const std::string& text) {
            // Filled by parseOscTarget and then dropped; only its verdict and error are used, and
            // track.osc keeps the text as given.
            std::string host;
            std::string port;
            std::string error;
            return parseOscTarget(text, host, port, error) ? std::string() : error;
        });
    command
        ->add_option(
            "--mqtt", track.mqtt,
            "Also publish each document, unchanged, to an MQTT broker as quorvel/<sensor>/frames "
            "(mqtt://[USER@]HOST[:PORT], or mqtts:// for TLS)")
        ->type_name("URL")
        ->check(checkBrokerUrl);
    addMqttLoginOptions(command, track.mqttPasswordFile, track.mqttCaFile);
    command
        ->add_option("--sensor-id", track.sensorId,
                     "This sensor's name in the MQTT topics (default: the host name)")
        ->type_name("NAME")
        ->check(checkSensorName);
    command
        ->add_option(
            "--smooth", track.smooth,
            "Smooth joint locations before every output: one-euro[:mincutoff,beta,dcutoff] "
            "or holt[:none|default|medium|aggressive|s,c,p,j,m]")
        ->type_name("FILTER")
        ->check([](const std::string& text) {
            std::string error;
            if (parseSmoothing(text, error)) return std::string();
            // CLI11 puts the option's name in front already.
            for (const char* prefix : {"--smooth: ", "--smooth "}) {
                // rfind from position 0 matches only at the start, so "--smooth: bad value"
                // becomes "bad value" and an error without the prefix is returned whole.
                if (error.rfind(prefix, 0) == 0) return error.substr(std::string(prefix).size());
            }
            return error;
        });
    command
        ->add_option("--library", track.library,
                     "Load the library from PATH instead of from beside this program")
        ->type_name("PATH");
}

}  // namespace quorvel::host
