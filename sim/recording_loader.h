// Reads a recording file (JSON Lines, one body frame per line) into a Recording.
#pragma once

#include "recording.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::sim {

// The recording in the file, or null with `error` set to the one line (without line feed)
// that says where and what is wrong: "<path>:<line>: <problem>", or "<path>: <problem>" when
// the file cannot be read.
std::shared_ptr<Recording> loadRecording(const std::string& path, std::string& error);

// The same for text already in memory; `name` stands for the file in error lines.
std::shared_ptr<Recording> parseRecording(std::string_view text, const std::string& name,
                                          std::string& error);

// The same through the DOM path alone: lines are then read through simdjson's DOM API only,
// not first through its On-Demand API. The result must always be the same; the fuzzer checks.
std::shared_ptr<Recording> parseRecordingThroughDom(std::string_view text, const std::string& name,
                                                    std::string& error);

}  // namespace quorvel::sim
