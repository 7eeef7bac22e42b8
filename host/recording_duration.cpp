/*
 * Reads a recording line by line, carrying the current frame's time in milliseconds, and returns
 * the last one in seconds.
 */
#include "recording_duration.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace quorvel::host {

std::optional<double> recordingSeconds(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  double t = 0.0;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto frame = nlohmann::json::parse(line, nullptr, false);
    // One bad line voids the whole result, even when earlier lines were good.
    if (frame.is_discarded() || !frame.is_object()) return std::nullopt;
    const auto given = frame.find("t");
    if (given != frame.end() && given->is_number()) {
      t = given->get<double>();
    } else if (!first) {
      // Times of 0, none and none give 66.666 ms.
      t += 33.333;
    }
    first = false;
  }
  // A file without frames gives 0, not an empty result.
  return t / 1000.0;
}

}  // namespace quorvel::host
