// Smoothing of the library's documents in the host: each document's joint locations are run
// through one filter per body id and joint, and the document is written again with the
// smoothed numbers in their places; every other character stays as the library wrote it.
//
// Time: documents carry no clock, so a document's time is its "frame" number over the
// sensor's 30 frames per second (the library numbers every processed frame of a run, so gaps
// keep their length). That makes the result the same on every replay, whatever the pacing.
// A body that is not in a document loses its filter state; a frame number that does not
// advance (a new run) resets every body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "holt_filter.h"
#include "one_euro_filter.h"
#include "smoothing_settings.h"

namespace quorvel::host {

inline constexpr double kDocumentFramesPerSecond = 30.0;

class DocumentSmoother {
 public:
  explicit DocumentSmoother(const SmoothingSettings& settings);

  // Writes the smoothed document into out (replacing what it held). A text that is not in
  // the library's document layout is copied unchanged and false is returned.
  bool smooth(std::string_view document, std::string& out);

 private:
  struct JointState {
    OneEuroFilter oneEuro[3];
    HoltFilter holt;
    bool started = false;
  };
  struct BodyState {
    std::int64_t id = 0;
    bool seen = false;  // in the current document
    JointState joints[25];
  };

  BodyState& body(std::int64_t id);

  SmoothingSettings settings_;
  std::vector<BodyState> bodies_;
  std::int64_t lastFrame_ = -1;
};

}  // namespace quorvel::host
