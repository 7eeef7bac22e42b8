#include "multi_sensor_commands.h"

#include "rig_command.h"

namespace quorvel::host {

struct MultiSensorCommands::State {
  RigOptions rig;
  CLI::App* rigCommand = nullptr;
};

MultiSensorCommands::MultiSensorCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  RigOptions& rig = state_->rig;
  CLI::App* command = app.add_subcommand(
      "rig", "Simulate several sensors around one space: one recording per sensor and the ground truth");
  state_->rigCommand = command;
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
  command->add_option("--people", rig.people,
                      "People in the built-in scene (one alone for the first 10 s)")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, 6));
  command->add_option("--radius", rig.radius, "Distance of the sensors from the middle, metres")
      ->type_name("M")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 4.5));
  command->add_option("recording", rig.recording,
                      "Take the scene from this recording's bodies instead of the built-in one")
      ->type_name("RECORDING");
}

MultiSensorCommands::~MultiSensorCommands() = default;

int MultiSensorCommands::run() const {
  if (*state_->rigCommand) return runRig(state_->rig);
  return -1;
}

}  // namespace quorvel::host
