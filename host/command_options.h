// Options shared by the commands built on tracking (track, serve, ...), and the validators
// whose messages say what is expected in plain words.
#pragma once

#include <string>

#include "track_command.h"

namespace CLI {
class App;
}

namespace quorvel::host {

// The pacing flags, turned into a Pacing after parsing.
struct PacingFlags {
    bool stepped = false;
    bool realtime = false;

    Pacing pacing() const {
        return stepped ? Pacing::stepped : realtime ? Pacing::realtime : Pacing::chosenByDefault;
    }
};

// Adds the options of track to command; outputHelp is the help of --output.
void addTrackOptions(CLI::App* command, TrackOptions& track, PacingFlags& flags,
                     const std::string& outputHelp);

// Adds the MQTT login's options (--mqtt-password-file, --mqtt-ca-file) to command.
void addMqttLoginOptions(CLI::App* command, std::string& passwordFile, std::string& caFile);

// Validators: empty when text is acceptable, otherwise what is wrong with it.
std::string wholeNumberFromOne(const std::string& text);
std::string positiveNumber(const std::string& text);

}  // namespace quorvel::host
