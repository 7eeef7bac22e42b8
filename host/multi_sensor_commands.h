// The commands for several sensors around one space (quorvel rig, quorvel fuse), added to the
// host's command line in one place.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

namespace quorvel::host {

class MultiSensorCommands {
public:
    explicit MultiSensorCommands(CLI::App& app);
    ~MultiSensorCommands();
    // After parsing: the exit status of the command that was chosen, or -1 if none of these was.
    int run() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::host
