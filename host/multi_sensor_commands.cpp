/*
 * Registers two subcommands on a CLI11 app and, after parsing, starts the one that was chosen. The
 * constructor binds each option to a field of the heap-held State, so the parser writes straight
 * into the structs that run() hands to runRig or runFuse. The command line must therefore be
 * parsed between construction and run(), while this object is still alive.
 */
#include "multi_sensor_commands.h"

#include "command_options.h"
#include "fuse_command.h"
#include "mqtt_output.h"
#include "rig_command.h"

namespace quorvel::host {

// The options bound below are held by the parser as references to these fields, so State must stay
// at one address until parsing is over. The two App pointers are borrowed: the app passed to the
// constructor owns the subcommands.
struct MultiSensorCommands::State {
    RigOptions rig;
    CLI::App* rigCommand = nullptr;
    FuseOptions fuse;
    CLI::App* fuseCommand = nullptr;
};

MultiSensorCommands::MultiSensorCommands(CLI::App& app) : state_(std::make_unique<State>()) {
    RigOptions& rig = state_->rig;
    CLI::App* command = app.add_subcommand(
        "rig",
        "Simulate several sensors around one space: one recording per sensor and the ground truth");
    state_->rigCommand = command;
    // capture_default_str() copies the field's value at the moment of the call into the help text,
    // so the defaults shown are the initial values of RigOptions. Range includes both ends: 1 and
    // 16 pass, 0 and 17 are refused while parsing.
    command->add_option("--sensors", rig.sensors, "Number of virtual sensors")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 16));
    command->add_option("--out", rig.out, "Folder for the recordings (s1.jsonl ...) and truth.json")
        ->type_name("DIR")
        ->required();
    command->add_option("--seed", rig.seed, "Seed of the sensors' placement, noise and drops")
        ->type_name("S")
        ->capture_default_str();
    command->add_option("--seconds", rig.seconds, "Length of the built-in scene")
        ->type_name("S")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 3600.0));
    command
        ->add_option("--people", rig.people,
                     "People in the built-in scene (one alone for the first 10 s)")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 6));
    command->add_option("--radius", rig.radius, "Distance of the sensors from the middle, metres")
        ->type_name("M")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 4.5));
    command
        ->add_option("recording", rig.recording,
                     "Take the scene from this recording's bodies instead of the built-in one")
        ->type_name("RECORDING");

    FuseOptions& fuse = state_->fuse;
    CLI::App* fuseCommand = app.add_subcommand(
        "fuse", "Fuse several sensors' documents from an MQTT broker into one set of skeletons");
    state_->fuseCommand = fuseCommand;
    fuseCommand
        ->add_option("--mqtt", fuse.mqtt,
                     "The broker, mqtt://[USER@]HOST[:PORT], or mqtts:// for TLS")
        ->type_name("URL")
        ->check(checkBrokerUrl)
        ->required();
    addMqttLoginOptions(fuseCommand, fuse.mqttPasswordFile, fuse.mqttCaFile);
    // The delimiter splits one argument into several entries: "a,b" fills the vector with "a" and
    // "b". Their order matters, as the first entry is the reference.
    fuseCommand
        ->add_option("--sensors", fuse.sensors,
                     "The sensors to fuse, the first being the reference (default: all, the first "
                     "heard being the reference)")
        ->type_name("a,b,...")
        ->delimiter(',');
    fuseCommand
        ->add_option(
            "--calibration", fuse.calibration,
            "Read the sensors' calibration from FILE at start and keep it there as it is refined")
        ->type_name("FILE");
    fuseCommand
        ->add_option("--wait-ms", fuse.waitMs, "How long a moment waits for the other sensors")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 1000.0));
    fuseCommand
        ->add_option("--stale-ms", fuse.staleMs,
                     "A sensor silent this long is no longer waited for")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(50.0, 60000.0));
    // The limits on frames and seconds capture no default for the help, and PositiveNumber refuses
    // 0, so zero cannot be typed to mean "no limit".
    fuseCommand->add_option("--frames", fuse.frames, "Stop after N fused documents")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    fuseCommand->add_option("--seconds", fuse.seconds, "Stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    fuseCommand
        ->add_option("--output", fuse.output, "Where the fused documents go; - is standard output")
        ->type_name("FILE")
        ->capture_default_str();
    fuseCommand->add_flag("--ndjson", fuse.ndjson, "Write each document as one compact line");
    fuseCommand
        ->add_option("--osc", fuse.osc,
                     "Also send each fused document's joints as OSC messages to HOST:PORT")
        ->type_name("HOST:PORT");
#if QUORVEL_HOST_STREAMING
    fuseCommand
        ->add_option(
            "--serve", fuse.serve,
            "Serve the fused documents and the viewer on this port of 127.0.0.1 (0: any free one)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535));
#endif
}

// Defined here rather than in the header because unique_ptr needs the complete State to delete it,
// and the header only declares that type.
MultiSensorCommands::~MultiSensorCommands() = default;

int MultiSensorCommands::run() const {
    // An App converts to true once its subcommand was met during parsing. Rig is tested first, so
    // it alone runs if both were parsed.
    if (*state_->rigCommand) return runRig(state_->rig);
    if (*state_->fuseCommand) return runFuse(state_->fuse);
    return -1;
}

}  // namespace quorvel::host
